// Line events reaching the owner on the main thread, and reading.
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "CommXFixture.h"
#include "platform/win32.h"

namespace commx_test {
namespace {

using Rule = platform::FakeSerialApi::FailRule;

// Handlers append short text entries to one log, so a test checks which events came, their values
// and their order with a single vector comparison. The usual path: feed the fake driver, pump the
// loop on the main thread until the receive thread's report is handled, then compare.
class CommXReceiveTest : public CommXTest {
 protected:
  // Every event as text, in the order the handlers ran, with their thread.
  void Record() {
    com->SetOnReceive([this](TObject* sender, std::int32_t size) {
      EXPECT_EQ(sender, com.get());
      EXPECT_EQ(std::this_thread::get_id(), main);
      log.push_back("R" + std::to_string(size));
    });
    com->SetOnBreak([this](TObject* sender) {
      EXPECT_EQ(sender, com.get());
      EXPECT_EQ(std::this_thread::get_id(), main);
      log.push_back("B");
    });
    com->SetOnError([this](TObject* sender, std::int32_t state) {
      EXPECT_EQ(sender, com.get());
      EXPECT_EQ(std::this_thread::get_id(), main);
      log.push_back("E" + std::to_string(state));
    });
  }

  // Runs the loop until the receive thread is back in its line-event wait
  // after `wakes` wakes: by then every report of those wakes was handled.
  bool Settle(std::size_t wakes) {
    // The wait begun at opening counts too, hence wakes + 1: after one wake there must be two
    // WaitCommEvent calls. Checking PendingWait as well makes sure that the latest call has really
    // gone pending.
    return loop.RunUntil(
        [&] { return api.CountCalls(Op::WaitCommEvent) >= wakes + 1 && PendingWait(); });
  }
  // The zero timeout makes this a poll. Blocking here would stop the main thread from running the
  // very reports that Settle waits for.
  bool PendingWait() { return api.WaitForPendingWait(std::chrono::milliseconds(0)); }

  std::vector<std::string> log;
};

TEST_F(CommXReceiveTest, ReceivedBytesReachOnReceiveWithTheWaitingCount) {
  Record();
  com->PortOpen();
  api.Feed({1, 2, 3});
  ASSERT_TRUE(loop.RunUntil([&] { return !log.empty(); }));
  EXPECT_EQ(log, std::vector<std::string>{"R3"});
  EXPECT_EQ(api.InQueue(), 3U);  // the component reads nothing on its own
}

// Parity (4), overrun (2) and framing (8) reach OnError as bits of its state. A break has its own
// event, and CE_TXFULL and CE_RXOVER are masked out, so CE_OVERRUN | CE_TXFULL arrives as E2 and
// CE_RXOVER alone gives no E entry.
TEST_F(CommXReceiveTest, LineErrorsAndBreaksAreReportedByTheirMaskedBits) {
  struct Case {
    std::vector<BYTE> bytes;
    DWORD errors;
    std::vector<std::string> events;
  };
  const Case cases[] = {
      // Within one wake: error, then break, then data.
      {{0x41}, CE_RXPARITY | CE_BREAK, {"E4", "B", "R1"}},
      {{0x41}, CE_RXPARITY, {"E4", "R1"}},
      {{}, CE_FRAME, {"E8"}},
      {{}, CE_OVERRUN | CE_TXFULL, {"E2"}},
      {{}, CE_BREAK, {"B"}},
      {{0x00}, CE_RXOVER, {"R1"}},
  };
  Record();
  com->PortOpen();
  std::size_t wakes = 0;
  for (const auto& c : cases) {
    // The thread must be waiting again before the next feed, so that each feed makes a wake of its
    // own and the count passed to Settle stays right.
    ASSERT_TRUE(api.WaitForPendingWait(kWait));
    log.clear();
    api.Feed(c.bytes, c.errors);
    ASSERT_TRUE(Settle(++wakes));
    EXPECT_EQ(log, c.events) << c.errors;
    // Handlers here read nothing, so the fed byte is still queued. Left there, it would make the
    // second case log R2 instead of R1.
    com->ClearReceiveBuf();
  }
}

TEST_F(CommXReceiveTest, QueueOverflowIsNeverReported) {
  Record();
  com->SetBufLenReceive(4);
  com->PortOpen();
  // Eight bytes meet a four-byte queue: the count at delivery is 4, and the overflow adds no E1 in
  // front of it.
  api.Feed({1, 2, 3, 4, 5, 6, 7, 8});
  ASSERT_TRUE(Settle(1));
  EXPECT_EQ(log, std::vector<std::string>{"R4"});
}

// The first event finds 3 bytes and reads 'a', which leaves 2 and raises no further event. Feeding
// 'd' makes it 3 again, the second event reads 'b', and 'c' and 'd' remain.
TEST_F(CommXReceiveTest, HandlerReadingOneByteLeavesTheRestForTheNextEvent) {
  std::vector<std::int32_t> sizes;
  std::vector<std::int32_t> bytes;
  com->SetOnReceive([&](TObject*, std::int32_t size) {
    sizes.push_back(size);
    bytes.push_back(com->ReceiveChar());
  });
  com->PortOpen();
  api.Feed({'a', 'b', 'c'});
  ASSERT_TRUE(Settle(1));
  api.Feed({'d'});
  ASSERT_TRUE(Settle(2));
  EXPECT_EQ(sizes, (std::vector<std::int32_t>{3, 3}));
  EXPECT_EQ(bytes, (std::vector<std::int32_t>{'a', 'b'}));
  EXPECT_EQ(api.InQueue(), 2U);
}

TEST_F(CommXReceiveTest, UnassignedOnReceiveDoesNotAskTheDriver) {
  com->PortOpen();
  api.ClearCalls();
  api.Feed({1});
  // The calls were cleared after opening, so the count starts over and a single wait is enough: 0
  // + 1.
  ASSERT_TRUE(Settle(0));
  EXPECT_TRUE(MainCalls(Op::ClearCommError).empty());
}

TEST_F(CommXReceiveTest, NothingWaitingAtDeliveryCallsNoHandler) {
  Record();
  com->PortOpen();
  // Taken before the feed, so that reaching queued + 1 means this feed's report is in the queue.
  // WaitForQueued leaves it there unhandled, which gives the read below its chance to come first.
  std::size_t const queued = loop.Queued();
  api.Feed({7, 8});
  ASSERT_TRUE(loop.WaitForQueued(queued + 1));
  char16_t buf[4] = {};
  // The size is in bytes: four char16_t hold 8. The read empties the queue, so the report later
  // finds a count of 0 and OnReceive is skipped.
  EXPECT_EQ(com->ReceiveBlock(buf, 8), 2);  // read before the report is handled
  ASSERT_TRUE(Settle(1));
  EXPECT_TRUE(log.empty());
}

TEST_F(CommXReceiveTest, ReceiveCharGivesTheByteValue) {
  com->PortOpen();
  // Values that a text conversion or a sign extension would spoil. 0xFF must come back as 255,
  // because -1 is the result for a failed read.
  for (int const value : {0x0D, 0x0A, 0xFF, 0x00, 0x80}) {
    auto const b = static_cast<BYTE>(value);
    api.Feed({b});
    EXPECT_EQ(com->ReceiveChar(), b);
  }
}

TEST_F(CommXReceiveTest, ReceiveBlockStoresTheBytesUnconverted) {
  com->PortOpen();
  api.Feed({0x41, 0x42, 0x43, 0xFE, 0x00});
  // The 0xAA filler shows where writing stopped. Five bytes are asked for, so the sixth must still
  // be 0xAA, and 0x41 and 0x42 must lie side by side rather than widened to one char16_t each.
  char16_t buf[4] = {u'\uAAAA', u'\uAAAA', u'\uAAAA', u'\uAAAA'};
  ASSERT_EQ(com->ReceiveBlock(buf, 5), 5);
  unsigned char raw[8] = {};
  std::memcpy(raw, buf, sizeof raw);
  EXPECT_EQ(std::vector<unsigned char>(raw, raw + 6),
            (std::vector<unsigned char>{0x41, 0x42, 0x43, 0xFE, 0x00, 0xAA}));
}

TEST_F(CommXReceiveTest, ReceiveBlockRefusesWithoutReading) {
  char16_t buf[2] = {};
  EXPECT_EQ(com->ReceiveBlock(buf, 2), -1);  // closed
  com->PortOpen();
  api.Feed({1, 2});
  api.ClearCalls();
  EXPECT_EQ(com->ReceiveBlock(nullptr, 2), -1);
  EXPECT_EQ(com->ReceiveBlock(buf, -1), -1);
  // Bad arguments must be turned down before the driver is asked, or the two waiting bytes could
  // be lost to a call that returned -1.
  EXPECT_TRUE(MainCalls(Op::ReadFile).empty());
  EXPECT_EQ(api.InQueue(), 2U);
}

// ReceiveChar runs the message loop while its read is pending, so a handler can be entered in the
// middle of the call. That handler may supply data, end the read empty or close the port, and the
// last two must both give -1.
TEST_F(CommXReceiveTest, PendingReadKeepsTheMainThreadServedUntilItEnds) {
  struct Case {
    const char* what;
    std::function<void()> end;  // run by a handler while the read pends
    std::int32_t result;
  };
  const Case cases[] = {
      {"data", [&] { api.Feed({0x5A}); }, 0x5A},
      {"nothing", [&] { api.FinishRead(); }, -1},
      {"closed", [&] { com->PortClose(); }, -1},
  };
  for (const auto& c : cases) {
    com->PortOpen();
    bool handled = false;
    platform::HWnd window = loop.AllocateHWnd([&](platform::TMessage&) {
      handled = true;
      // The read has to be pending before it is ended; otherwise the case would test a read that
      // finds its data or a closed port at the start.
      ASSERT_TRUE(api.WaitForPendingRead(kWait));
      c.end();
    });
    // Posted before the read starts, so it can only run inside the wait.
    loop.PostMessageW(window, 0x400, 0, 0);
    EXPECT_EQ(com->ReceiveChar(), c.result) << c.what;
    EXPECT_TRUE(handled) << c.what;
    loop.DeallocateHWnd(window);
    com->PortClose();
  }
  // Each wait polled with 1 ms pauses.
  EXPECT_FALSE(MainCalls(Op::Sleep).empty());
}

TEST_F(CommXReceiveTest, FailedReadReportsTheMaskedErrorThenGivesMinusOne) {
  struct Case {
    bool pending;
    DWORD errors;
    std::vector<std::string> events;
  };
  // With pending false, ReadFile fails at once; with pending true, it starts and is ended later
  // with an error. Both paths must mask alike: CE_BREAK gives no event, and CE_FRAME | CE_RXOVER
  // gives E8.
  const Case cases[] = {
      {false, CE_OVERRUN, {"E2", "-1"}},
      {false, CE_BREAK, {"-1"}},
      {true, CE_FRAME | CE_RXOVER, {"E8", "-1"}},
      {true, 0, {"-1"}},
  };
  Record();
  // The first session, and one after a close and a reopen: the report must
  // belong to the session that is open.
  for (int session = 1; session <= 2; ++session) {
    com->PortOpen();
    for (const auto& c : cases) {
      log.clear();
      std::thread ender;
      if (c.pending) {
        // The main thread is inside ReceiveChar by then, so a second thread has to end the read.
        ender = std::thread([&] {
          ASSERT_TRUE(api.WaitForPendingRead(kWait));
          api.SetLineErrors(c.errors);
          api.FinishRead(ERROR_GEN_FAILURE);
        });
      } else {
        api.SetLineErrors(c.errors);
        api.AddFailure(Rule(Op::ReadFile, ERROR_GEN_FAILURE, {}, 0, 1));
      }
      // The argument is evaluated before push_back runs, so an error reported inside ReceiveChar
      // lands in the log ahead of its result.
      log.push_back(std::to_string(com->ReceiveChar()));
      if (ender.joinable()) {
        ender.join();
      }
      EXPECT_EQ(log, c.events) << "session " << session << ": " << c.pending << " " << c.errors;
    }
    com->PortClose();
  }
}

TEST_F(CommXReceiveTest, FailedStatusQueryMakesNoErrorAndNoCount) {
  Record();
  com->PortOpen();
  // A failed status query counts as nothing waiting and no error: three bytes are fed, yet there
  // is no R3, the length is 0, and the failed read below adds no E entry.
  api.AddFailure(Rule{Op::ClearCommError, ERROR_GEN_FAILURE});
  api.Feed({1, 2, 3});
  ASSERT_TRUE(Settle(1));
  EXPECT_EQ(com->GetReceiveLength(), 0);
  api.AddFailure(Rule(Op::ReadFile, ERROR_GEN_FAILURE, {}, 0, 1));
  EXPECT_EQ(com->ReceiveChar(), -1);
  EXPECT_TRUE(log.empty());
}

TEST_F(CommXReceiveTest, ReportWaitingAtCloseCallsNoHandler) {
  Record();
  com->PortOpen();
  std::size_t const queued = loop.Queued();
  api.Feed({1}, CE_FRAME);
  ASSERT_TRUE(loop.WaitForQueued(queued + 1));
  com->PortClose();
  // The condition is never true, so the loop runs for the full 50 ms and would handle a report
  // that survived the close. Such a report would log E8 or R1.
  loop.RunUntil([] { return false; }, std::chrono::milliseconds(50));
  EXPECT_TRUE(log.empty());
}

TEST_F(CommXReceiveTest, AReportOnItsWayAtACloseNeverReachesTheNextOpen) {
  Record();
  com->PortOpen();
  // The receive thread is in its report, its message not yet queued, when
  // the port is closed and opened again.
  loop.HoldSends(true);
  api.Feed({1}, CE_FRAME);
  ASSERT_TRUE(loop.WaitForHeldSend());
  com->PortClose();
  com->PortOpen();
  // Lets the old session's report go on its way now that the port is open again. It must be
  // recognised as stale although a valid port is there to receive it.
  loop.HoldSends(false);
  loop.RunUntil([] { return false; }, std::chrono::milliseconds(200));
  EXPECT_TRUE(log.empty());
  // The new session's own reports still come.
  api.Feed({2});
  ASSERT_TRUE(loop.RunUntil([&] { return !log.empty(); }));
  // A count of 1 also shows that the byte fed to the old session is not waiting in the new one.
  EXPECT_EQ(log, std::vector<std::string>{"R1"});
  com->PortClose();
}

TEST_F(CommXReceiveTest, PortCloseInsideAHandlerEndsTheReports) {
  struct Case {
    const char* closer;  // the handler that closes
    std::vector<std::string> events;
  };
  const Case cases[] = {
      {"R", {"E4", "B", "R1"}},
      {"E", {"E4"}},  // the break and the data of that wake are dropped
      {"B", {"E4", "B"}},
  };
  for (const auto& c : cases) {
    log.clear();
    // Puts the plain recorders back first. Without this, the second case would wrap the closing
    // handlers of the first and close in the wrong place.
    Record();
    auto const record = com->OnReceive();
    auto const recordError = com->OnError();
    auto const recordBreak = com->OnBreak();
    std::string const closer = c.closer;
    // The recorder and the closer's name are captured by value because the handler stays set on
    // the component after this iteration's locals are gone.
    com->SetOnReceive([&, record, closer](TObject* s, std::int32_t n) {
      record(s, n);
      if (closer == "R") com->PortClose();
    });
    com->SetOnError([&, recordError, closer](TObject* s, std::int32_t e) {
      recordError(s, e);
      if (closer == "E") com->PortClose();
    });
    com->SetOnBreak([&, recordBreak, closer](TObject* s) {
      recordBreak(s);
      if (closer == "B") com->PortClose();
    });
    com->PortOpen();
    // Saved now because the handler resets Handle() on closing, and the call check below needs the
    // old value.
    HANDLE const port = com->Handle();
    api.Feed({1}, CE_RXPARITY | CE_BREAK);
    ASSERT_TRUE(loop.RunUntil([&] { return com->Handle() == INVALID_HANDLE_VALUE; })) << c.closer;
    // Closing from inside a handler must still end the worker threads, even though the close was
    // called from within one of their reports.
    EXPECT_TRUE(WaitFor([] { return TThread::RunningCount() == 0; })) << c.closer;
    loop.RunUntil([] { return false; }, std::chrono::milliseconds(20));
    EXPECT_EQ(log, c.events) << c.closer;

    // The event mask was emptied exactly once, before the handle closed.
    int masks = 0;
    bool closed = false;
    for (const auto& call : api.Calls()) {
      // The list still holds the calls of the earlier cases, so they are told apart by handle.
      if (call.handle != port) continue;
      if (call.op == Op::CloseHandle) closed = true;
      if (call.op == Op::SetCommMask && call.arg == 0) {
        ++masks;
        EXPECT_FALSE(closed) << c.closer;
      }
    }
    EXPECT_EQ(masks, 1) << c.closer;
  }
}

TEST_F(CommXReceiveTest, ReopenFromInsideOnReceiveKeepsReceiving) {
  int events = 0;
  com->SetOnReceive([&](TObject*, std::int32_t) {
    ++events;
    com->ClearReceiveBuf();
    // Setting the same port number closes and reopens the port while the old session's report is
    // still on the stack.
    com->SetPortNo(com->PortNo());
  });
  com->PortOpen();
  for (int i = 1; i <= 3; ++i) {
    ASSERT_TRUE(api.WaitForPendingWait(kWait));
    api.Feed({1});
    ASSERT_TRUE(loop.RunUntil([&] { return events == i; })) << i;
  }
  // One open by the test and three by the handler.
  EXPECT_EQ(api.CountCalls(Op::CreateFileW), 4U);
  com->PortClose();
}

TEST_F(CommXReceiveTest, ClearAndLengthOfTheReceiveQueue) {
  com->PortOpen();
  api.Feed({1, 2, 3, 4});
  EXPECT_EQ(com->GetReceiveLength(), 4);
  api.ClearCalls();
  com->ClearReceiveBuf();
  auto const purges = MainCalls(Op::PurgeComm);
  ASSERT_EQ(purges.size(), 1U);
  // PURGE_RXABORT (2) plus PURGE_RXCLEAR (8): the receive side alone is purged, and queued output
  // stays.
  EXPECT_EQ(purges[0].arg, 0x0AU);
  EXPECT_EQ(com->GetReceiveLength(), 0);
}

}  // namespace
}  // namespace commx_test
