// Windows' overlapped serial rules, without a device or a thread: each case
// drives the core with what a driver would hand it and reads what it ended.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "platform/OverlappedCore.h"

namespace platform {
namespace {

using Clock = OverlappedCore::Clock;
using Kind = OverlappedCore::Kind;
using std::chrono::milliseconds;

// An hour past the clock's zero, so a time point left at its default value cannot pass for the
// start of a test.
const Clock::time_point t0 = Clock::time_point{} + std::chrono::hours(1);

Clock::time_point At(int ms) { return t0 + milliseconds(ms); }

// Hands the core text as if a device had delivered it, together with any CE_ error flags, and
// passes back the operations that this arrival ended.
OverlappedCore::Ended Receive(OverlappedCore& core, const std::string& bytes, int ms = 0,
                              DWORD errors = 0) {
  return core.Receive(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), errors,
                      At(ms));
}

// InternalHigh holds the number of bytes transferred. Building the string from that count, and not
// up to a zero byte, shows exactly what the read claims to have taken.
std::string Taken(const OVERLAPPED& overlapped, const char* buffer) {
  return std::string(buffer, static_cast<std::size_t>(overlapped.InternalHigh));
}

// --- reads and their time-outs ---------------------------------------------------

struct Arrival {
  // Milliseconds after the start of the read; the rows list arrivals in rising order, as the loop
  // in the test expects.
  int ms;
  std::string bytes;
};

struct ReadCase {
  const char* name;
  COMMTIMEOUTS timeouts;
  std::string queued;  // before the read starts, at 0 ms
  // At most 64, the size of the buffer in the test.
  DWORD toRead;
  std::vector<Arrival> arrivals;
  // How the read ended and what it took: "at once: AB", "arrival 1: ABC",
  // "time-out at 50: AB", or "pending" when nothing would ever end it.
  std::string ends;
  // What the read must leave in the queue. The test compares its length, not its bytes.
  std::string leftQueued = "";
};

// GoogleTest finds this by argument lookup and prints the row's name on a failure, in place of a
// dump of the structure.
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

class ReadsAsTheTimeOutsSay : public ::testing::TestWithParam<ReadCase> {};

// Plays one row against the core with made-up times. The read ends at its start, at an arrival or
// at its deadline, and the test turns whichever happened into the text that the row gives. Nothing
// sleeps: time passes only through the values handed to Receive and Expire.
TEST_P(ReadsAsTheTimeOutsSay, EndingWhenAndWithWhatWindowsDoes) {
  const ReadCase& c = GetParam();
  OverlappedCore core;
  core.SetTimeouts(c.timeouts);
  (void)Receive(core, c.queued);
  char buffer[64] = {};
  OVERLAPPED overlapped{};
  // A read starts in two steps: BeginRead takes what is queued into the buffer, then StartRead
  // decides whether that is enough or the read has to pend.
  OverlappedCore::ReadStart start = core.BeginRead(buffer, c.toRead);
  std::string ends = "pending";
  if (core.StartRead(start, &overlapped, At(0)).read == &overlapped) {
    ends = "at once: " + Taken(overlapped, buffer);
  } else {
    // A read that did not end at once has to show itself as pending in its OVERLAPPED, where
    // callers look.
    EXPECT_EQ(static_cast<DWORD>(overlapped.Internal), STATUS_PENDING);
    for (std::size_t i = 0; i < c.arrivals.size() && ends == "pending"; ++i) {
      const Arrival& a = c.arrivals[i];
      // A deadline at the very moment of an arrival counts as passed. In IntervalFromTheLastByte
      // the byte at 40 moves the deadline to 40 + 50 = 90, so the bytes due at 95 are not
      // delivered.
      if (core.NextDeadline() <= At(a.ms)) {
        break;  // its time ran out before these bytes came
      }
      if (Receive(core, a.bytes, a.ms).read == &overlapped) {
        ends = "arrival " + std::to_string(i) + ": " + Taken(overlapped, buffer);
      }
    }
    // A deadline of max() means that no time-out runs, and the row then stays "pending".
    if (ends == "pending" && core.NextDeadline() != Clock::time_point::max()) {
      const Clock::time_point due = core.NextDeadline();
      // One millisecond early must end nothing; with the call at the deadline itself this pins the
      // moment from both sides.
      EXPECT_FALSE(core.Expire(due - milliseconds(1)).Any()) << "ended before its time";
      EXPECT_EQ(core.Expire(due).read, &overlapped);
      const auto ms = std::chrono::duration_cast<milliseconds>(due - t0).count();
      ends = "time-out at " + std::to_string(ms) + ": " + Taken(overlapped, buffer);
    }
  }
  EXPECT_EQ(ends, c.ends);
  if (ends != "pending") {
    EXPECT_EQ(static_cast<DWORD>(overlapped.Internal), static_cast<DWORD>(ERROR_SUCCESS))
        << "a time-out is no failure";
    EXPECT_FALSE(core.Pending(Kind::kRead));
  }
  EXPECT_EQ(core.Queued(), c.leftQueued.size());
}

// Totals run from the start of the read, not from a byte: MultipliedTotal ends at 10 * 5 + 100 =
// 150 although "AB" came at 100. The interval starts again with each arrival. Where both apply,
// the earlier one ends the read: in TotalBeforeTheInterval the byte at 40 would allow waiting
// until 140, but the total ends it at 50.
INSTANTIATE_TEST_SUITE_P(
    Table, ReadsAsTheTimeOutsSay,
    ::testing::Values(
        // MAXDWORD, 0, 0: what is there, now.
        ReadCase{"ImmediateWithNothing", {MAXDWORD, 0, 0, 0, 0}, "", 8, {}, "at once: "},
        ReadCase{"ImmediateWithSome", {MAXDWORD, 0, 0, 0, 0}, "ABC", 2, {}, "at once: AB", "C"},
        // MAXDWORD with a total: what is queued now, else the whole count or the total.
        ReadCase{"QueuedNow", {MAXDWORD, 0, 3000, 0, 0}, "AB", 10, {}, "at once: AB"},
        ReadCase{"QueuedLaterWaitsTheTotal",
                 {MAXDWORD, 0, 3000, 0, 0},
                 "",
                 10,
                 {{100, "XY"}},
                 "time-out at 3000: XY"},
        ReadCase{"QueuedLaterFillsIt",
                 {MAXDWORD, 0, 3000, 0, 0},
                 "",
                 3,
                 {{100, "XY"}, {200, "Z!"}},
                 "arrival 1: XYZ",
                 "!"},
        // MAXDWORD, MAXDWORD, n: the first byte, or the limit.
        ReadCase{
            "FirstByte", {MAXDWORD, MAXDWORD, 500, 0, 0}, "", 10, {{100, "A"}}, "arrival 0: A"},
        ReadCase{
            "FirstByteNever", {MAXDWORD, MAXDWORD, 500, 0, 0}, "", 10, {}, "time-out at 500: "},
        // All zero: the whole count, however long.
        ReadCase{"AllZeroWaitsForAll",
                 {0, 0, 0, 0, 0},
                 "A",
                 4,
                 {{10, "B"}, {5000, "CDE"}},
                 "arrival 1: ABCD",
                 "E"},
        ReadCase{"AllZeroNeverEnds", {0, 0, 0, 0, 0}, "", 4, {{10, "AB"}}, "pending"},
        // The interval runs from the last byte, and only once one came.
        ReadCase{"IntervalFromTheLastByte",
                 {50, 0, 0, 0, 0},
                 "",
                 10,
                 {{10, "A"}, {40, "B"}, {95, "too late"}},
                 "time-out at 90: AB"},
        ReadCase{"IntervalNotBeforeAByte", {50, 0, 0, 0, 0}, "", 10, {}, "pending"},
        ReadCase{"IntervalFromWhatWasQueued", {50, 0, 0, 0, 0}, "A", 10, {}, "time-out at 50: A"},
        // Multiplier and constant: the total counts the bytes asked for.
        ReadCase{"TotalBeforeTheInterval",
                 {100, 0, 50, 0, 0},
                 "",
                 10,
                 {{10, "A"}, {40, "B"}},
                 "time-out at 50: AB"},
        ReadCase{
            "MultipliedTotal", {0, 10, 100, 0, 0}, "", 5, {{100, "AB"}}, "time-out at 150: AB"}),
    [](const ::testing::TestParamInfo<ReadCase>& p) { return std::string(p.param.name); });

// Between BeginRead and StartRead a driver may fetch more from its device, so a read can be filled
// before it ever has to pend.
TEST(OverlappedCoreRead, TheDeviceTopsUpWhatIsQueuedBeforeTheReadStarts) {
  OverlappedCore core;
  core.SetTimeouts({0, 0, 0, 0, 0});
  (void)Receive(core, "AB");
  char buffer[8] = {};
  OverlappedCore::ReadStart start = core.BeginRead(buffer, 4);
  // Two of the four bytes are there, so the driver has a reason to look for more.
  EXPECT_TRUE(start.WantsMore());
  (void)Receive(core, "CDE");  // what the driver pulls from its device meanwhile
  // Continues where BeginRead stopped: "CD" goes behind "AB", and "E" stays queued because the
  // read is full.
  core.TakeQueued(start);
  EXPECT_TRUE(start.Full());
  EXPECT_FALSE(start.WantsMore());
  OVERLAPPED overlapped{};
  EXPECT_EQ(core.StartRead(start, &overlapped, At(0)).read, &overlapped);
  EXPECT_EQ(Taken(overlapped, buffer), "ABCD");
  EXPECT_EQ(core.Queued(), 1u);
}

// --- line events ----------------------------------------------------------------------

struct EventCase {
  const char* name;
  DWORD mask;
  // Makes the thing happen on the core given to it and returns what that ended. It runs once on
  // each of two fresh cores.
  std::function<OverlappedCore::Ended(OverlappedCore&)> happen;
  DWORD reported;  // what a wait then reports; 0: it still pends
  DWORD latched;   // what ClearCommError then collects
};

void PrintTo(const EventCase& c, std::ostream* os) { *os << c.name; }

class LineEvents : public ::testing::TestWithParam<EventCase> {};

// Each happening is seen twice: by a wait that pends when it comes, and
// kept for the next wait when none pends.
TEST_P(LineEvents, ReachAWaitPendingOrLater) {
  const EventCase& c = GetParam();
  for (const bool waitFirst : {true, false}) {
    SCOPED_TRACE(waitFirst ? "wait pending" : "wait later");
    OverlappedCore core;
    DCB dcb{};
    // Has to be set before any bytes come, since the core compares arriving bytes with it to raise
    // EV_RXFLAG.
    dcb.EvtChar = '\r';
    core.SetDcb(dcb);
    (void)core.SetMask(c.mask);
    // A value that no case reports. Rows that report 0 therefore also check that a wait clears the
    // caller's variable even while it keeps pending.
    DWORD events = 0xDEAD;
    OVERLAPPED overlapped{};
    OverlappedCore::Ended ended;
    if (waitFirst) {
      EXPECT_FALSE(core.StartWait(&events, &overlapped).Any());
      ended = c.happen(core);
    } else {
      (void)c.happen(core);
      // Here the event came first, so the wait must end in the same call that starts it.
      ended = core.StartWait(&events, &overlapped);
    }
    EXPECT_EQ(ended.wait == &overlapped, c.reported != 0);
    EXPECT_EQ(events, c.reported);
    if (c.reported != 0) {
      // A wait transfers the event mask itself, so its byte count is the size of one DWORD.
      EXPECT_EQ(overlapped.InternalHigh, sizeof(DWORD));
    }
    // Errors are kept apart from events: collecting them here works whether or not a wait has
    // reported something, and it empties the store.
    EXPECT_EQ(core.ClearErrors(), c.latched);
    EXPECT_EQ(core.ClearErrors(), 0u) << "collected once";
  }
}

constexpr DWORD kAll = EV_RXCHAR | EV_RXFLAG | EV_TXEMPTY | EV_ERR | EV_BREAK | EV_CTS;

// The mask decides what is remembered at all: with EV_CTS alone, received bytes leave nothing for
// a later wait. Errors bring their own events, a parity error EV_ERR and a break EV_BREAK, even
// though the case passes no event flag itself.
INSTANTIATE_TEST_SUITE_P(
    Table, LineEvents,
    ::testing::Values(
        EventCase{"Bytes", kAll, [](auto& core) { return Receive(core, "ab"); }, EV_RXCHAR, 0},
        EventCase{"TheEventCharacter", kAll, [](auto& core) { return Receive(core, "a\rb"); },
                  EV_RXCHAR | EV_RXFLAG, 0},
        EventCase{"TheEventCharacterUnasked", EV_RXCHAR,
                  [](auto& core) { return Receive(core, "a\r"); }, EV_RXCHAR, 0},
        EventCase{"UnaskedEventsAreForgotten", EV_CTS,
                  [](auto& core) { return Receive(core, "ab"); }, 0, 0},
        EventCase{"AParityError", kAll,
                  [](auto& core) { return Receive(core, "a", 0, CE_RXPARITY); }, EV_RXCHAR | EV_ERR,
                  CE_RXPARITY},
        EventCase{"ABreak", kAll, [](auto& core) { return core.Raise(0, CE_BREAK); }, EV_BREAK,
                  CE_BREAK},
        EventCase{"AnOverflowIsNoLineError", kAll,
                  [](auto& core) {
                    // Room for two bytes, so the third of "abc" overflows the queue. That is
                    // latched as CE_RXOVER but raises no EV_ERR, while the two bytes that fit
                    // still raise EV_RXCHAR.
                    core.SetInQueue(2);
                    return Receive(core, "abc");
                  },
                  EV_RXCHAR, CE_RXOVER},
        EventCase{"ErrorsCountedWithoutAnEvent", kAll,
                  [](auto& core) {
                    // Adds to the stored errors without raising an event, so the wait goes on
                    // pending and ClearErrors still finds the flag.
                    core.KeepErrors(CE_OVERRUN);
                    return OverlappedCore::Ended{};
                  },
                  0, CE_OVERRUN},
        EventCase{"ModemLines", kAll, [](auto& core) { return core.Raise(EV_CTS); }, EV_CTS, 0}),
    [](const ::testing::TestParamInfo<EventCase>& p) { return std::string(p.param.name); });

TEST(OverlappedCoreWait, ANewMaskEndsThePendingWaitEmptyAndForgetsWhatHappened) {
  OverlappedCore core;
  (void)core.SetMask(EV_RXCHAR | EV_CTS);
  (void)core.Raise(EV_CTS);
  DWORD events = 0xDEAD;
  OVERLAPPED overlapped{};
  (void)core.SetMask(EV_RXCHAR);
  EXPECT_FALSE(core.StartWait(&events, &overlapped).Any()) << "the old history is gone";
  // Setting the mask ends a pending wait even when the value is the same as before. The wait
  // succeeds with 0 events, and this is how a caller gets a waiting thread loose.
  EXPECT_EQ(core.SetMask(EV_RXCHAR).wait, &overlapped);
  EXPECT_EQ(events, 0u);
  EXPECT_EQ(static_cast<DWORD>(overlapped.Internal), static_cast<DWORD>(ERROR_SUCCESS));
}

// Events gather in one mask until a wait collects them, so a single wait may report several and
// its caller has to test each bit.
TEST(OverlappedCoreWait, EventsOfTwoHappeningsBetweenWaitsComeTogether) {
  OverlappedCore core;
  (void)core.SetMask(EV_RXCHAR | EV_CTS);
  (void)Receive(core, "a");
  (void)core.Raise(EV_CTS);
  DWORD events = 0;
  OVERLAPPED overlapped{};
  EXPECT_EQ(core.StartWait(&events, &overlapped).wait, &overlapped);
  EXPECT_EQ(events, static_cast<DWORD>(EV_RXCHAR | EV_CTS));
}

// --- refusals, the abort latch, purges and the device going away ------------------

// A read, a write and a line-event wait, all pending (a mask set first).
struct AllPending {
  char buffer[4] = {};
  OVERLAPPED read{}, write{}, wait{};
  DWORD events = 0xDEAD;
  explicit AllPending(OverlappedCore& core) {
    // With all time-outs at zero no deadline can end the read or the write. They end only through
    // what the test does to the core.
    core.SetTimeouts({0, 0, 0, 0, 0});
    EXPECT_FALSE(core.StartRead(core.BeginRead(buffer, 4), &read, At(0)).Any());
    core.StartWrite("ab", 2, &write, At(0));
    EXPECT_FALSE(core.StartWait(&events, &wait).Any());
  }
};

// A second operation of a kind is refused while the first one pends. A wait is also refused when
// no mask is set, since nothing could ever end it but a new mask.
TEST(OverlappedCoreRefusal, OneOfEachKindAndAWaitOnlyWithAMask) {
  OverlappedCore core;
  EXPECT_EQ(core.Refused(Kind::kWait), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  (void)core.SetMask(EV_RXCHAR);
  AllPending all(core);
  for (const Kind kind : {Kind::kRead, Kind::kWrite, Kind::kWait}) {
    EXPECT_TRUE(core.Pending(kind));
    EXPECT_EQ(core.Refused(kind), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  }
  // An operation is recognised by the address of its OVERLAPPED, so an unused one belongs to no
  // kind.
  EXPECT_EQ(core.Running(&all.read), Kind::kRead);
  EXPECT_EQ(core.Running(&all.write), Kind::kWrite);
  EXPECT_EQ(core.Running(&all.wait), Kind::kWait);
  OVERLAPPED other{};
  EXPECT_FALSE(core.Running(&other).has_value());
}

TEST(OverlappedCoreRefusal, AbortOnErrorEndsTransfersAndRefusesThemUntilCollected) {
  OverlappedCore core;
  DCB dcb{};
  dcb.fAbortOnError = TRUE;
  core.SetDcb(dcb);
  (void)core.SetMask(EV_ERR);
  AllPending all(core);
  // One byte arrives together with a framing error while the read still wants four. The error ends
  // both transfers, and the byte goes to the queue and not to the aborted read.
  const OverlappedCore::Ended ended = Receive(core, "x", 0, CE_FRAME);
  EXPECT_EQ(ended.read, &all.read);
  EXPECT_EQ(ended.write, &all.write);
  EXPECT_EQ(ended.wait, &all.wait) << "the wait reports the error";
  EXPECT_EQ(static_cast<DWORD>(all.read.Internal), static_cast<DWORD>(ERROR_OPERATION_ABORTED));
  EXPECT_EQ(static_cast<DWORD>(all.write.Internal), static_cast<DWORD>(ERROR_OPERATION_ABORTED));
  EXPECT_EQ(all.events, static_cast<DWORD>(EV_ERR));
  // The latch holds back new reads and writes until ClearErrors collects the error. A wait stays
  // allowed, so line events can still be followed meanwhile.
  EXPECT_EQ(core.Refused(Kind::kRead), static_cast<DWORD>(ERROR_OPERATION_ABORTED));
  EXPECT_EQ(core.Refused(Kind::kWrite), static_cast<DWORD>(ERROR_OPERATION_ABORTED));
  EXPECT_EQ(core.Refused(Kind::kWait), static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(core.ClearErrors(), static_cast<DWORD>(CE_FRAME));
  EXPECT_EQ(core.Refused(Kind::kRead), static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(core.Queued(), 1u) << "the byte that came with the error is kept";
}

// The same kind of error with fAbortOnError left off: the read keeps pending and a write may
// start, although nobody has collected the error.
TEST(OverlappedCoreRefusal, WithoutAbortOnErrorAnErrorEndsNothing) {
  OverlappedCore core;
  core.SetTimeouts({0, 0, 0, 0, 0});
  char buffer[4];
  OVERLAPPED read{};
  (void)core.StartRead(core.BeginRead(buffer, 4), &read, At(0));
  EXPECT_FALSE(core.Raise(0, CE_FRAME).Any());
  EXPECT_EQ(core.Refused(Kind::kWrite), static_cast<DWORD>(ERROR_SUCCESS));
}

// The abort flags end pending operations and PURGE_RXCLEAR empties the input queue. These are
// independent: clearing the input leaves a pending read pending.
TEST(OverlappedCorePurge, AbortsWhatItNamesAndClearsTheInput) {
  struct Case {
    DWORD flags;
    bool readEnds, writeEnds, inputCleared;
  };
  for (const Case& c :
       {Case{PURGE_RXABORT, true, false, false}, Case{PURGE_TXABORT, false, true, false},
        Case{PURGE_RXCLEAR, false, false, true}, Case{PURGE_TXCLEAR, false, false, false},
        Case{PURGE_RXABORT | PURGE_TXABORT | PURGE_RXCLEAR, true, true, true}}) {
    SCOPED_TRACE(c.flags);
    OverlappedCore core;
    core.SetTimeouts({0, 0, 0, 0, 0});
    (void)Receive(core, "xyz");
    char buffer[8];
    OVERLAPPED read{}, write{};
    (void)core.StartRead(core.BeginRead(buffer, 8), &read, At(0));  // takes xyz, and pends
    core.StartWrite("ab", 2, &write, At(0));
    const OverlappedCore::Ended ended = core.Purge(c.flags);
    EXPECT_EQ(ended.read == &read, c.readEnds);
    EXPECT_EQ(ended.write == &write, c.writeEnds);
    EXPECT_EQ(core.Pending(Kind::kRead), !c.readEnds);
    EXPECT_EQ(core.Pending(Kind::kWrite), !c.writeEnds);
    if (c.readEnds) {
      EXPECT_EQ(static_cast<DWORD>(read.Internal), static_cast<DWORD>(ERROR_OPERATION_ABORTED));
      EXPECT_EQ(Taken(read, buffer), "xyz") << "an aborted read tells what it had";
    }
    // The first core's read has already taken "xyz" out of the queue, so a second core without a
    // read is needed to show whether the input is cleared: 3 bytes stay or 0.
    OverlappedCore idle;
    (void)Receive(idle, "abc");
    EXPECT_FALSE(idle.Purge(c.flags).Any());
    EXPECT_EQ(idle.Queued(), c.inputCleared ? 0u : 3u);
  }
}

TEST(OverlappedCoreHangUp, EndsEverythingAndRefusesAllAfter) {
  OverlappedCore core;
  (void)core.SetMask(EV_CTS);
  AllPending all(core);
  (void)Receive(core, "a");
  const OverlappedCore::Ended ended = core.HangUp();
  EXPECT_EQ(ended.read, &all.read);
  EXPECT_EQ(ended.write, &all.write);
  EXPECT_EQ(ended.wait, &all.wait);
  for (const OVERLAPPED* done : {&all.read, &all.write, &all.wait}) {
    EXPECT_EQ(static_cast<DWORD>(done->Internal), static_cast<DWORD>(ERROR_DEVICE_NOT_CONNECTED));
  }
  // The wait ends with an error and no events; its caller must look at the status before the mask.
  EXPECT_EQ(all.events, 0u);
  EXPECT_TRUE(core.Gone());
  for (const Kind kind : {Kind::kRead, Kind::kWrite, Kind::kWait}) {
    EXPECT_EQ(core.Refused(kind), static_cast<DWORD>(ERROR_DEVICE_NOT_CONNECTED));
  }
  // Nothing pends any more, so a driver that notices the loss twice does not complete an operation
  // a second time.
  EXPECT_FALSE(core.HangUp().Any()) << "once";
}

TEST(OverlappedCoreHangUp, DropsWhatWasQueued) {
  OverlappedCore core;
  (void)Receive(core, "queued");
  (void)core.HangUp();
  EXPECT_EQ(core.Queued(), 0u);
  EXPECT_EQ(core.Stat().cbInQue, 0u);
}

// --- writes ------------------------------------------------------------------------------

TEST(OverlappedCoreWrite, EndsWithWhatMovedAndEmptiesTheOutputOnlyWhenWhole) {
  // The count reported is what moved less what the device gave back: 6 - 2 = 4. EV_TXEMPTY follows
  // only when all 10 bytes went out.
  struct Case {
    const char* name;
    DWORD moved, dropped;
    bool timedOut;
    DWORD count;
    bool txEmpty;
  };
  for (const Case& c :
       {Case{"whole", 10, 0, false, 10, true}, Case{"time-out", 6, 0, true, 6, false},
        Case{"time-out, the device gave back", 6, 2, true, 4, false},
        Case{"time-out, nothing moved", 0, 0, true, 0, false}}) {
    SCOPED_TRACE(c.name);
    OverlappedCore core;
    (void)core.SetMask(EV_TXEMPTY);
    core.SetTimeouts({0, 0, 0, 0, 100});
    OVERLAPPED write{}, wait{};
    DWORD events = 0;
    (void)core.StartWait(&events, &wait);
    core.StartWrite("0123456789", 10, &write, At(0));
    // The write constant alone sets the limit here: 0 * 10 + 100 = 100 ms after the start.
    EXPECT_EQ(core.NextDeadline(), At(100));
    core.Moved(c.moved);
    // Dropped takes back bytes that were already counted as moved, so it has to come after Moved.
    // They count as unsent again: 10 - 6 + 2 = 6 bytes wait, beginning at "4".
    core.Dropped(c.dropped);
    EXPECT_EQ(core.Stat().cbOutQue, 10 - c.moved + c.dropped);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(core.UnsentBytes()), core.Unsent()),
              std::string("0123456789").substr(c.moved - c.dropped));
    OverlappedCore::Ended ended;
    // A write ends in one of two ways: Expire when its time is up, or EndWrite when the driver
    // reports it finished.
    if (c.timedOut) {
      EXPECT_FALSE(core.WriteDue(At(99)));
      EXPECT_TRUE(core.WriteDue(At(100)));
      ended = core.Expire(At(100));
    } else {
      ended = core.EndWrite(ERROR_SUCCESS);
    }
    EXPECT_EQ(ended.write, &write);
    DWORD count = 0xDEAD;
    // A timed-out write also counts as success, so a caller learns of a short write only from the
    // count.
    EXPECT_EQ(OverlappedCore::Outcome(write, &count), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(count, c.count);
    EXPECT_EQ(ended.wait == &wait, c.txEmpty);
    // A finished write must not leave its deadline behind, or the driver would wake for nothing.
    EXPECT_EQ(core.NextDeadline(), Clock::time_point::max());
  }
}

// Translates the state of an OVERLAPPED into the error code and count that a starting call gives
// back. The count is passed on only for success: the 3 in InternalHigh is reported as 0 while the
// operation pends and after an abort. A null count pointer is accepted.
TEST(OverlappedCoreOutcome, WhatAStartingCallAnswers) {
  OVERLAPPED overlapped{};
  overlapped.Internal = STATUS_PENDING;
  overlapped.InternalHigh = 3;
  DWORD count = 0xDEAD;
  EXPECT_EQ(OverlappedCore::Outcome(overlapped, &count), static_cast<DWORD>(ERROR_IO_PENDING));
  EXPECT_EQ(count, 0u);
  overlapped.Internal = ERROR_SUCCESS;
  EXPECT_EQ(OverlappedCore::Outcome(overlapped, &count), static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(count, 3u);
  overlapped.Internal = ERROR_OPERATION_ABORTED;
  EXPECT_EQ(OverlappedCore::Outcome(overlapped, &count),
            static_cast<DWORD>(ERROR_OPERATION_ABORTED));
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(OverlappedCore::Outcome(overlapped, nullptr),
            static_cast<DWORD>(ERROR_OPERATION_ABORTED));
}

}  // namespace
}  // namespace platform
