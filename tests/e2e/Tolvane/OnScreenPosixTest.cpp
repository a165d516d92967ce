// The built program on a private X server, driven by a user's hands: the
// relay's buttons pressed in the expanded view, and the window closed by its
// close button after the receiver vanished. Everything is judged from what
// the devices received and from how the program ended.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "X11Session.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;

constexpr auto kStartPatience = 30s;
// Sixteen cycles of ON, 1 s, OFF, 1 s, each command opening and closing the
// port: about 40 s, far longer on a loaded sanitizer build.
constexpr auto kCyclePatience = 150s;

// A control's place in the window, from the stored layout: the first
// geometry after the control's name.
std::optional<Rect> ControlRect(const std::string& name) {
  std::ifstream file(TOLVANE_FORM_UI);
  std::stringstream text;
  text << file.rdbuf();
  const std::string layout = text.str();
  const auto at = layout.find("name=\"" + name + "\"");
  const auto rect = layout.find("<rect>", at);
  Rect r;
  if (at == std::string::npos || rect == std::string::npos ||
      std::sscanf(layout.c_str() + rect,
                  "<rect><x>%d</x><y>%d</y><width>%d</width><height>%d</height>", &r.x, &r.y,
                  &r.width, &r.height) != 4) {
    return std::nullopt;
  }
  return r;
}

// "12:34:56.789 ON" -> milliseconds of the day and the command.
struct RelayLine {
  long ms;
  std::string command;
};

std::optional<RelayLine> ParseRelayLine(const std::string& line) {
  int h = 0;
  int m = 0;
  int s = 0;
  int ms = 0;
  char command[64] = {};
  if (std::sscanf(line.c_str(), "%2d:%2d:%2d.%3d %63[^\n]", &h, &m, &s, &ms, command) != 5) {
    return std::nullopt;
  }
  return RelayLine{((h * 60L + m) * 60 + s) * 1000 + ms, command};
}

class OnScreen : public ::testing::Test {
 protected:
  void TearDown() override {
    if (program_) {
      if (HasFailure()) {
        program_->Drain(Clock::now() + 1s);
        std::cerr << program_->Transcript();
      }
      program_->Kill();
    }
    for (auto* device : {&relay_, &gps_}) {
      if (*device) {
        (*device)->Signal(SIGTERM);
        (*device)->Wait(Clock::now() + 10s);
      }
    }
  }

  // Starts the program on the X server and waits for its window.
  void StartProgram() {
    sandbox_.Set("QT_QPA_PLATFORM", "xcb");
    sandbox_.Set("DISPLAY", x_->name());
    // Read only by the sanitizers' builds: see the files.
    sandbox_.Set("LSAN_OPTIONS", "suppressions=" TOLVANE_E2E_SUPPRESSIONS "/lsan.supp");
    const char* tsan = std::getenv("TSAN_OPTIONS");
    sandbox_.Set("TSAN_OPTIONS",
                 std::string(tsan != nullptr ? tsan : "") +
                     ":report_destroy_locked=0:suppressions=" TOLVANE_E2E_SUPPRESSIONS
                     "/tsan.supp");
    program_.emplace(TOLVANE_PROGRAM, std::vector<std::string>{"--dry-run"}, sandbox_, "Tolvane");
    ASSERT_TRUE(program_->started());
    const auto shownBy = Clock::now() + kStartPatience;
    std::optional<xcb_window_t> window;
    while (!(window = x_->display().WindowOf(program_->pid())) && Clock::now() < shownBy) {
      std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(window.has_value()) << "the window never showed";
    window_ = *window;
  }

  void SetUp() override {
    ASSERT_TRUE(sandbox_.ok());
    x_.emplace(sandbox_, 1920, 1080);
    ASSERT_TRUE(x_->ok()) << "Xvfb did not start";
  }

  // The next command the relay reports, or "" when none came in time.
  std::string NextCommand(Clock::time_point deadline) {
    const auto line = relay_->ReadLine(deadline);
    if (!line) {
      return "";
    }
    const auto parsed = ParseRelayLine(*line);
    if (!parsed) {
      return "unparsed: " + *line;
    }
    commands_.push_back(*parsed);
    return parsed->command;
  }

  void Press(const std::string& control, int clicks = 1) {
    const auto rect = ControlRect(control);
    ASSERT_TRUE(rect.has_value()) << control << " is not in the stored layout";
    const auto window = x_->display().Geometry(window_);
    ASSERT_TRUE(window.has_value());
    x_->display().Click(window->x + rect->x + rect->width / 2,
                        window->y + rect->y + rect->height / 2, clicks);
  }

  Sandbox sandbox_;
  std::optional<X11Session> x_;
  std::optional<ChildProcess> relay_;
  std::optional<ChildProcess> gps_;
  std::optional<ChildProcess> program_;
  xcb_window_t window_ = 0;
  std::vector<RelayLine> commands_;
};

TEST_F(OnScreen, RelayButtonsReachTheRelayInOrder) {
  relay_.emplace(TOLVANE_RELAY_SIM, std::vector<std::string>{}, sandbox_, "relay-sim");
  ASSERT_TRUE(relay_->ReadLine(Clock::now() + kStartPatience).has_value())
      << "relay-sim did not register a port";
  ASSERT_NO_FATAL_FAILURE(StartProgram());

  // Placed at the bottom right, the expanded view reaches below the screen:
  // the user drags it to the top left first.
  x_->display().Move(window_, 0, 0);
  const auto movedBy = Clock::now() + kStartPatience;
  while (x_->display().Geometry(window_)->x != 0 && Clock::now() < movedBy) {
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_NO_FATAL_FAILURE(Press("Label1", 2));
  const auto expandedBy = Clock::now() + kStartPatience;
  while (x_->display().Geometry(window_)->height < 600 && Clock::now() < expandedBy) {
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_GE(x_->display().Geometry(window_)->height, 600) << "no expanded view";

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
