// The built program on a private X server, driven by a user's hands: the
// relay's buttons pressed in the expanded view, and the window closed by its
// close button after the receiver vanished. Everything is judged from what
// the devices received and from how the program ended.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "OnScreen.h"

namespace e2e {
namespace {

// Sixteen cycles of ON, 1 s, OFF, 1 s, each command opening and closing the
// port: about 40 s, far longer on a loaded sanitizer build.
constexpr auto kCyclePatience = 150s;

TEST_F(OnScreen, RelayButtonsReachTheRelayInOrder) {
  ASSERT_NO_FATAL_FAILURE(StartRelay());
  ASSERT_NO_FATAL_FAILURE(StartProgram());

  // Placed at the bottom right, the expanded view reaches below the screen:
  // the user drags it to the top left first.
  x_->display().Move(window_, 0, 0);
  const auto movedBy = Clock::now() + kStartPatience;
  while (x_->display().Geometry(window_)->x != 0 && Clock::now() < movedBy) {
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_NO_FATAL_FAILURE(Expand());

  // The relay's port was selected at start: the only device named "Serial".
  Press("btn_r_on");
  EXPECT_EQ(NextCommand(Clock::now() + kStartPatience), "ON");
  Press("btn_r_off");
  EXPECT_EQ(NextCommand(Clock::now() + kStartPatience), "OFF");

  Press("BitBtn4");
  const auto cyclesBy = Clock::now() + kCyclePatience;
  std::vector<std::string> cycled;
  for (int i = 0; i < 32; ++i) {
    cycled.push_back(NextCommand(cyclesBy));
  }
  std::vector<std::string> expected;
  for (int i = 0; i < 16; ++i) {
    expected.insert(expected.end(), {"ON", "OFF"});
  }
  EXPECT_EQ(cycled, expected);

  // Each command waits a second before the next; a gap is measured where the
  // relay read the bytes, so only the middle value is held to it.
  std::vector<long> gaps;
  for (size_t i = 3; i < commands_.size(); ++i) {
    gaps.push_back(commands_[i].ms - commands_[i - 1].ms);
  }
  ASSERT_EQ(gaps.size(), 31u);
  std::nth_element(gaps.begin(), gaps.begin() + 15, gaps.end());
  EXPECT_GE(gaps[15], 1000);

  // The window's close button: the close handler switches the relay off.
  x_->display().Close(window_);
  EXPECT_EQ(NextCommand(Clock::now() + kStartPatience), "OFF");
  EXPECT_EQ(program_->Wait(Clock::now() + kStartPatience), 0) << program_->Transcript();
  program_->Drain(Clock::now() + 1s);
  EXPECT_TRUE(program_->LinesWith("SetLocalTime").empty()) << program_->Transcript();
}

// The receiver vanishes while the program listens: it stays up without
// spinning, and its close button still ends it cleanly.
TEST_F(OnScreen, ClosesCleanlyAfterTheReceiverVanished) {
  gps_.emplace(TOLVANE_GPS_SIM, std::vector<std::string>{"--fault", "hangup-after=3"}, sandbox_,
               "gps-sim");
  ASSERT_TRUE(gps_->ReadLine(Clock::now() + kStartPatience).has_value())
      << "gps-sim did not register a port";
  ASSERT_NO_FATAL_FAILURE(StartProgram());
  ASSERT_TRUE(program_->ReadUntil("Panel_start 待機", Clock::now() + kStartPatience))
      << "the receiver's port was never opened";
  EXPECT_NE(gps_->Wait(Clock::now() + kStartPatience), -1) << "gps-sim never hung up";

  const auto before = program_->CpuSeconds();
  std::this_thread::sleep_for(2s);
  const auto after = program_->CpuSeconds();
  ASSERT_TRUE(before && after);
  // A spinning thread would burn about a core: 2 s of processor time here.
  EXPECT_LT(*after - *before, 0.6) << "the program spins after the hang-up";

  x_->display().Close(window_);
  EXPECT_EQ(program_->Wait(Clock::now() + kStartPatience), 0);
  program_->Drain(Clock::now() + 1s);
  EXPECT_TRUE(program_->LinesWith("SetLocalTime").empty()) << program_->Transcript();
}

}  // namespace
}  // namespace e2e
