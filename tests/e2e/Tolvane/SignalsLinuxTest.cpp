// The ends that come as signals (a logout, `kill`, a closed terminal,
// Ctrl+C, `timeout`): the window closes through its close handler, which
// switches the relay off, and the program ends cleanly. One end may arrive
// as two signals in a row (`timeout` signals the program, then its process
// group): that is still one close. Only a signal that comes once the close
// has hung for a while forces the end, with the relay's OFF first.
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

// Signals during the sixteen cycles: the cycling stops after the command in
// flight, and whatever the signals, the relay is left OFF and the program
// ends through its close.
struct CyclingCase {
  const char* name;
  bool second;  // another signal 2.5 s after the first, if the program is still there
};

void PrintTo(const CyclingCase& c, std::ostream* out) { *out << c.name; }

class CyclingSignal : public OnScreen, public ::testing::WithParamInterface<CyclingCase> {};

TEST_P(CyclingSignal, StopsTheCyclesAndLeavesTheRelayOff) {
  ASSERT_NO_FATAL_FAILURE(StartRelay());
  ASSERT_NO_FATAL_FAILURE(StartProgram());
  x_->display().Move(window_, 0, 0);
  ASSERT_TRUE(WaitForGeometry([](const Rect& inner, const Rect&) { return inner.y == 0; }));
  ASSERT_NO_FATAL_FAILURE(Expand());

  ASSERT_NO_FATAL_FAILURE(Press("BitBtn4"));
  ASSERT_EQ(NextCommand(Clock::now() + kStartPatience), "ON");
  const auto first = Clock::now();
  Deliver(*program_, SIGTERM);
  if (GetParam().second) {
    std::this_thread::sleep_until(first + 2500ms);
    if (program_->Running()) {
      program_->Signal(SIGTERM);
    }
  }
  EXPECT_EQ(program_->Wait(Clock::now() + kStartPatience), 0)
      << "wait status " << program_->status().value_or(-1) << "\n"
      << program_->Transcript();
  // The OFF of the cycle in flight, and the close's.
  EXPECT_EQ(NextCommand(Clock::now() + 5s), "OFF");
  EXPECT_EQ(NextCommand(Clock::now() + 5s), "OFF");
  EXPECT_EQ(NextCommand(Clock::now() + 1s), "");
  // Well before the cycles would have ended by themselves.
  EXPECT_LT(Clock::now() - first, 20s);
}

INSTANTIATE_TEST_SUITE_P(Signals, CyclingSignal,
                         ::testing::Values(CyclingCase{"one", false},
                                           CyclingCase{"two_2500ms_apart", true}),
                         [](const auto& test) { return std::string(test.param.name); });

// A close that hangs (here a window whose close sleeps a minute): the signal
// that comes long after the first forces the end. What the program gave for
// it (the relay's OFF) runs first, for at most its grace, and the program
// then ends by that signal, whether those last words finished or hung.
struct ForcedCase {
  const char* name;
  const char* words;  // "say": they finish; "hang": they never do
  bool said;
};

void PrintTo(const ForcedCase& c, std::ostream* out) { *out << c.name; }

class ForcedEnd : public ::testing::TestWithParam<ForcedCase> {};

TEST_P(ForcedEnd, SaysItsLastWordsWithinTheGraceAndEndsByTheSignal) {
  const ForcedCase& c = GetParam();
  Sandbox sandbox;
  ASSERT_TRUE(sandbox.ok());
  sandbox.Set("QT_QPA_PLATFORM", "offscreen");
  ChildProcess window(TOLVANE_HUNG_CLOSE, {c.words}, sandbox, "hung-close");
  ASSERT_TRUE(window.ReadUntil("ready", Clock::now() + kStartPatience)) << window.Transcript();
  const auto first = Clock::now();
  Deliver(window, SIGTERM);
  ASSERT_TRUE(window.ReadUntil("closing", Clock::now() + kStartPatience)) << window.Transcript();
  std::this_thread::sleep_until(first + 2500ms);
  ASSERT_TRUE(window.Running()) << window.Transcript();
  window.Signal(SIGTERM);
  // The grace is a second; the end comes well within five.
  EXPECT_EQ(window.Wait(Clock::now() + 5s), -1);
  ASSERT_TRUE(window.status().has_value()) << "still running after the forced end";
  EXPECT_TRUE(WIFSIGNALED(*window.status()) && WTERMSIG(*window.status()) == SIGTERM)
      << "wait status " << *window.status();
  window.Drain(Clock::now() + 1s);
  EXPECT_EQ(window.LinesWith("last words").size(), c.said ? 1u : 0u) << window.Transcript();
}

INSTANTIATE_TEST_SUITE_P(Words, ForcedEnd,
                         ::testing::Values(ForcedCase{"said", "say", true},
                                           ForcedCase{"hung", "hang", false}),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace e2e
