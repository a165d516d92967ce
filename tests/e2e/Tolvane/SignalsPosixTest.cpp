// The ends that come as signals (a logout, `kill`, a closed terminal,
// Ctrl+C): the window closes through its close handler, which switches the
// relay off, and the program ends cleanly; a second signal while the window
// is still busy ends it at once.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <string>

#include "OnScreen.h"

namespace e2e {
namespace {

struct SignalCase {
  int signo;
  const char* name;
};

void PrintTo(const SignalCase& c, std::ostream* out) { *out << c.name; }

class ClosingSignal : public OnScreen, public ::testing::WithParamInterface<SignalCase> {};

TEST_P(ClosingSignal, ClosesThroughTheCloseHandlerAndEndsCleanly) {
  ASSERT_NO_FATAL_FAILURE(StartRelay());
  ASSERT_NO_FATAL_FAILURE(StartProgram());

  program_->Signal(GetParam().signo);
  EXPECT_EQ(NextCommand(Clock::now() + kStartPatience), "OFF");
  EXPECT_EQ(program_->Wait(Clock::now() + kStartPatience), 0) << program_->Transcript();
  // Nothing more: one close, one OFF.
  EXPECT_EQ(NextCommand(Clock::now() + 1s), "");
}

INSTANTIATE_TEST_SUITE_P(Signals, ClosingSignal,
                         ::testing::Values(SignalCase{SIGTERM, "SIGTERM"},
                                           SignalCase{SIGHUP, "SIGHUP"},
                                           SignalCase{SIGINT, "SIGINT"}),
                         [](const auto& test) { return std::string(test.param.name); });

TEST_F(OnScreen, ASecondSignalWhileTheWindowIsBusyEndsTheProgramAtOnce) {
  ASSERT_NO_FATAL_FAILURE(StartRelay());
  ASSERT_NO_FATAL_FAILURE(StartProgram());
  x_->display().Move(window_, 0, 0);
  ASSERT_TRUE(WaitForGeometry([](const Rect& inner, const Rect&) { return inner.y == 0; }));
  ASSERT_NO_FATAL_FAILURE(Expand());

  // Sixteen cycles keep the window busy for half a minute.
  ASSERT_NO_FATAL_FAILURE(Press("BitBtn4"));
  ASSERT_EQ(NextCommand(Clock::now() + kStartPatience), "ON");
  program_->Signal(SIGTERM);
  // The close waits for the cycling, which goes on.
  EXPECT_EQ(NextCommand(Clock::now() + kStartPatience), "OFF");
  ASSERT_TRUE(program_->Running()) << program_->Transcript();

  program_->Signal(SIGTERM);
  EXPECT_EQ(program_->Wait(Clock::now() + 5s), -1);
  ASSERT_TRUE(program_->status().has_value()) << "still running after the second signal";
  EXPECT_TRUE(WIFSIGNALED(*program_->status()) && WTERMSIG(*program_->status()) == SIGTERM)
      << "wait status " << *program_->status();
}

}  // namespace
}  // namespace e2e
