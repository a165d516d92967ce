// Who reads a port's tty, through the happenings the port reports: no tty,
// no threads (a pty test shows the I/O thread sleeping while a waiter serves).
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "linux/ServingWaiter.h"

namespace platform::linux_os {
namespace {

using H = ServingWaiter::Happening;
using Stage = ServingWaiter::Stage;

struct Story {
  std::string name;
  std::vector<H> happenings;
  Stage stage;
  bool graceRunning;
  // Who reads input with nothing pending, with a wait pending, and with a
  // wait and a read pending.
  InputOwner idle;
  InputOwner waiting;
  InputOwner reading;
};

class ServingWaiterStory : public ::testing::TestWithParam<Story> {};

TEST_P(ServingWaiterStory, DecidesWhoReadsInput) {
  const Story& story = GetParam();
  ServingWaiter waiter(-1, -1);
  for (const H happening : story.happenings) {
    waiter.Change(happening);
  }
  EXPECT_EQ(waiter.stage(), story.stage);
  EXPECT_EQ(waiter.GraceRunning(), story.graceRunning);
  EXPECT_EQ(waiter.Owner(false, false), story.idle);
  EXPECT_EQ(waiter.Owner(false, true), story.waiting);
  EXPECT_EQ(waiter.Owner(true, true), story.reading);
}

constexpr InputOwner kIo = InputOwner::kIoThread;
constexpr InputOwner kCallers = InputOwner::kCallers;
constexpr InputOwner kWaiter = InputOwner::kWaiter;

INSTANTIATE_TEST_SUITE_P(
    Happenings, ServingWaiterStory,
    ::testing::Values(
        // Until a waiter serves, the I/O thread reads, and no wait gets a grace.
        Story{"NoWaiterYet", {}, Stage::kNoneYet, false, kIo, kIo, kIo},
        Story{"WaitBeforeAnyWaiter", {H::kWaitStarted}, Stage::kNoneYet, false, kIo, kIo, kIo},
        Story{"Serving",
              {H::kWaitStarted, H::kWaiterCame},
              Stage::kServing,
              false,
              kWaiter,
              kWaiter,
              kWaiter},
        // The served wait ended: between waits nobody polls.
        Story{"BetweenWaits",
              {H::kWaitStarted, H::kWaiterCame, H::kWaitEnded, H::kWaiterLeft},
              Stage::kAway,
              false,
              kCallers,
              kIo,
              kIo},
        // The next wait is left to its waiter, but never a read.
        Story{"NextWaitExpectsItsWaiter",
              {H::kWaiterCame, H::kWaitEnded, H::kWaiterLeft, H::kWaitStarted},
              Stage::kExpected,
              true,
              kCallers,
              kCallers,
              kIo},
        // Its caller asks for the result instead, or the grace ran out.
        Story{"WaiterWillNotServe",
              {H::kWaiterCame, H::kWaiterLeft, H::kWaitStarted, H::kWaiterWontServe},
              Stage::kAway,
              false,
              kCallers,
              kIo,
              kIo},
        Story{"ExpectedWaitEnded",
              {H::kWaiterCame, H::kWaiterLeft, H::kWaitStarted, H::kWaitEnded},
              Stage::kAway,
              false,
              kCallers,
              kIo,
              kIo},
        // The waiter's own time ran out with its wait still pending: that
        // wait is the I/O thread's again.
        Story{"WaiterLeftAWaitPending",
              {H::kWaiterCame, H::kWaiterLeft},
              Stage::kAway,
              false,
              kCallers,
              kIo,
              kIo},
        Story{"ExpectedWaiterCame",
              {H::kWaiterCame, H::kWaiterLeft, H::kWaitStarted, H::kWaiterCame},
              Stage::kServing,
              false,
              kWaiter,
              kWaiter,
              kWaiter},
        // A wait that started while another thread still served keeps its
        // grace once that thread leaves.
        Story{"WaitStartedWhileAnotherServed",
              {H::kWaiterCame, H::kWaitEnded, H::kWaitStarted, H::kWaiterLeft},
              Stage::kExpected,
              true,
              kCallers,
              kCallers,
              kIo},
        Story{"GraceOverWhileAnotherServed",
              {H::kWaiterCame, H::kWaitEnded, H::kWaitStarted, H::kWaiterWontServe, H::kWaiterLeft},
              Stage::kAway,
              false,
              kCallers,
              kIo,
              kIo}),
    [](const ::testing::TestParamInfo<Story>& story) { return story.param.name; });

TEST(ServingWaiter, TheGraceLastsItsTimeFromTheWaitsStart) {
  ServingWaiter waiter(-1, -1);
  EXPECT_EQ(waiter.GraceDeadline(), ServingWaiter::Clock::time_point::max());
  waiter.Change(H::kWaiterCame);
  waiter.Change(H::kWaiterLeft);
  const auto before = ServingWaiter::Clock::now();
  waiter.Change(H::kWaitStarted);
  const auto after = ServingWaiter::Clock::now();
  EXPECT_GE(waiter.GraceDeadline(), before + ServingWaiter::kGrace);
  EXPECT_LE(waiter.GraceDeadline(), after + ServingWaiter::kGrace);
  waiter.Change(H::kWaiterCame);
  EXPECT_EQ(waiter.GraceDeadline(), ServingWaiter::Clock::time_point::max());
}

}  // namespace
}  // namespace platform::linux_os
