// The ends that come as signals (a logout, `kill`, a closed terminal,
// Ctrl+C, `timeout`): the window closes through its close handler, which
// switches the relay off, and the program ends cleanly. One end may arrive
// as two signals in a row (`timeout` signals the program, then its process
// group): that is still one close. Only a signal that comes once the close
// has hung for a while ends the program at once.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "OnScreen.h"

namespace e2e {
namespace {

struct SignalCase {
  std::vector<int> sent;  // one right after the other
  const char* name;
};

void PrintTo(const SignalCase& c, std::ostream* out) { *out << c.name; }

// Sends `signo` to the program and waits until the program has taken it, so
// that the next one is a signal of its own (a signal that is still pending
// takes in a second one of its kind).
void Deliver(ChildProcess& program, int signo) {
  program.Signal(signo);
  const auto by = Clock::now() + kStartPatience;
  for (;;) {
    std::ifstream status("/proc/" + std::to_string(program.pid()) + "/status");
    std::uint64_t pending = 0;
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("ShdPnd:", 0) == 0) {
        pending = std::stoull(line.substr(7), nullptr, 16);
      }
    }
    if ((pending & (std::uint64_t{1} << (signo - 1))) == 0 || Clock::now() >= by) {
      return;
    }
    std::this_thread::sleep_for(1ms);
  }
}

class ClosingSignal : public OnScreen, public ::testing::WithParamInterface<SignalCase> {};

TEST_P(ClosingSignal, ClosesThroughTheCloseHandlerAndEndsCleanly) {
  ASSERT_NO_FATAL_FAILURE(StartRelay());
  ASSERT_NO_FATAL_FAILURE(StartProgram());

  for (const int signo : GetParam().sent) {
    Deliver(*program_, signo);
  }
  EXPECT_EQ(NextCommand(Clock::now() + kStartPatience), "OFF");
  EXPECT_EQ(program_->Wait(Clock::now() + kStartPatience), 0)
      << "wait status " << program_->status().value_or(-1) << "\n"
      << program_->Transcript();
  // Nothing more: one close, one OFF.
  EXPECT_EQ(NextCommand(Clock::now() + 1s), "");
}

INSTANTIATE_TEST_SUITE_P(
    Signals, ClosingSignal,
    ::testing::Values(SignalCase{{SIGTERM}, "SIGTERM"}, SignalCase{{SIGHUP}, "SIGHUP"},
                      SignalCase{{SIGINT}, "SIGINT"},
                      // What `timeout` does: the program, then its process group.
                      SignalCase{{SIGTERM, SIGTERM}, "SIGTERMTwice"},
                      // A closed terminal's hang-up, and the shell passing it on.
                      SignalCase{{SIGHUP, SIGTERM}, "SIGHUPThenSIGTERM"},
                      SignalCase{{SIGINT, SIGINT, SIGINT}, "SIGINTThrice"}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(OnScreen, ASignalLongAfterTheFirstEndsABusyWindowAtOnce) {
  ASSERT_NO_FATAL_FAILURE(StartRelay());
  ASSERT_NO_FATAL_FAILURE(StartProgram());
  x_->display().Move(window_, 0, 0);
  ASSERT_TRUE(WaitForGeometry([](const Rect& inner, const Rect&) { return inner.y == 0; }));
  ASSERT_NO_FATAL_FAILURE(Expand());

  // Sixteen cycles keep the window busy for half a minute.
  ASSERT_NO_FATAL_FAILURE(Press("BitBtn4"));
  ASSERT_EQ(NextCommand(Clock::now() + kStartPatience), "ON");
  const auto first = Clock::now();
  Deliver(*program_, SIGTERM);
  // Right behind it: the same end told twice, not a second one.
  Deliver(*program_, SIGTERM);
  // The close waits for the cycling, which goes on.
  EXPECT_EQ(NextCommand(Clock::now() + kStartPatience), "OFF");
  ASSERT_TRUE(program_->Running()) << program_->Transcript();

  // Still busy well after the first signal: the close hangs, and the next
  // signal ends the program.
  std::this_thread::sleep_until(first + 3s);
  ASSERT_TRUE(program_->Running()) << program_->Transcript();
  program_->Signal(SIGTERM);
  EXPECT_EQ(program_->Wait(Clock::now() + 5s), -1);
  ASSERT_TRUE(program_->status().has_value()) << "still running after the late signal";
  EXPECT_TRUE(WIFSIGNALED(*program_->status()) && WTERMSIG(*program_->status()) == SIGTERM)
      << "wait status " << *program_->status();
}

}  // namespace
}  // namespace e2e
