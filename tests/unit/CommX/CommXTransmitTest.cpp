// Handing blocks to the transmit thread, writing them, back-pressure,
// clearing, and the half-duplex RTS framing.
#include <cstdint>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "CommXFixture.h"
#include "platform/win32.h"

namespace commx_test {
namespace {

using Rule = platform::FakeSerialApi::FailRule;

// Gives 3, 10, 17 and so on, wrapping at a byte: index 36 holds 255 and index 37 holds 6. The
// sequence repeats every 256 bytes.
std::vector<BYTE> Pattern(std::size_t n) {
  std::vector<BYTE> data(n);
  for (std::size_t i = 0; i < n; ++i) {
    data[i] = static_cast<BYTE>(i * 7 + 3);
  }
  return data;
}

// Reduces calls to their numeric argument: the byte count for GlobalAlloc, WriteFile and
// GlobalFree, the milliseconds for Sleep.
std::vector<DWORD> Args(const std::vector<Call>& calls) {
  std::vector<DWORD> out;
  for (const auto& c : calls) {
    out.push_back(c.arg);
  }
  return out;
}

// Most tests hold writes pending in the fake driver and end them by hand, which fixes the moment
// at which the transmit thread moves on and lets the counters be checked in between.
class CommXTransmitTest : public CommXTest {
 protected:
  // The length falls when a block is finished with, whether or not its bytes went out, so this
  // alone does not prove that anything was sent.
  bool Drained() {
    return WaitFor([&] { return com->GetTransLength() == 0; });
  }
  // The calls the transmit thread made: the thread of the writes.
  std::vector<Call> TransmitCalls() {
    // The thread is taken from the first recorded write. Tests that open the port repeatedly must
    // clear the calls after each open, or the first write would name an earlier session's thread.
    auto const writes = api.Calls(Op::WriteFile);
    if (writes.empty()) {
      return {};
    }
    return OnThread(api.Calls(), writes.front().thread);
  }
};

// 5000 bytes split into 2048 + 2048 + 904. Each chunk gets its own allocation, write and free, and
// one write is in progress at a time.
TEST_F(CommXTransmitTest, LongBlockGoesOutInChunksAndTheCountersFallBack) {
  api.SetWritesPend(true);
  com->PortOpen();
  auto const data = Pattern(5000);
  ASSERT_TRUE(com->TransBlock(data.data(), 5000));
  EXPECT_EQ(Args(MainCalls(Op::GlobalAlloc)), (std::vector<DWORD>{2048, 2048, 904}));
  EXPECT_EQ(com->GetTransLength(), 5000);  // nothing finished yet
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(api.WaitForPendingWrite(kWait)) << i;
    // The count drops by a whole chunk once its write ends: 5000, then 2952, then 904.
    EXPECT_EQ(com->GetTransLength(), 5000 - (i == 0 ? 0 : (i == 1 ? 2048 : 4096))) << i;
    api.CompleteWriteFully();
  }
  ASSERT_TRUE(Drained());
  EXPECT_EQ(api.Sent(), data);
  EXPECT_EQ(Args(api.Calls(Op::WriteFile)), (std::vector<DWORD>{2048, 2048, 904}));
  EXPECT_EQ(Args(api.Calls(Op::GlobalFree)), (std::vector<DWORD>{2048, 2048, 904}));
}

TEST_F(CommXTransmitTest, ShortTransfersSendTheirBytesAsOneBlock) {
  struct Case {
    const char* what;
    std::function<bool()> send;
    std::vector<BYTE> bytes;
  };
  static const BYTE command[] = {0xA0, 0x01, 0x01, 0xA2};
  // Strings go out byte for byte without their terminator. TransChar sends both bytes of the
  // char16_t, low byte first, so 0x3042 becomes 0x42, 0x30 and 'A' is followed by a zero.
  const Case cases[] = {
      {"string", [&] { return com->TransString("AB"); }, {0x41, 0x42}},
      {"char", [&] { return com->TransChar(u'A'); }, {0x41, 0x00}},
      {"wide char", [&] { return com->TransChar(u'\u3042'); }, {0x42, 0x30}},
      {"command", [&] { return com->TransBlock(command, 4); }, {0xA0, 0x01, 0x01, 0xA2}},
      {"8-bit string", [&] { return com->TransString("\x80\xFF"); }, {0x80, 0xFF}},
  };
  com->PortOpen();
  // ClearCalls leaves the fake's sent bytes alone, so the expected bytes pile up over the cases as
  // well.
  std::vector<BYTE> sent;
  for (const auto& c : cases) {
    api.ClearCalls();
    ASSERT_TRUE(c.send()) << c.what;
    sent.insert(sent.end(), c.bytes.begin(), c.bytes.end());
    ASSERT_TRUE(WaitFor([&] { return api.Sent().size() == sent.size(); })) << c.what;
    EXPECT_EQ(api.Sent(), sent) << c.what;
    EXPECT_EQ(MainCalls(Op::GlobalAlloc).size(), 1U) << c.what;
    ASSERT_TRUE(Drained());
  }
}

// What a caller waits on before closing (the relay's commands): the bytes
// until they are out, and never "all out" for a port that is gone.
TEST_F(CommXTransmitTest, PendingCountsABlockUntilItIsOutAndNothingForAGonePort) {
  // -1 keeps "no port" apart from 0, which means that the port is open and all is out.
  EXPECT_EQ(com->GetTransPending(), -1) << "closed";
  api.SetWritesPend(true);
  com->PortOpen();
  EXPECT_EQ(com->GetTransPending(), 0);
  const BYTE command[4] = {0xA0, 0x01, 0x01, 0xA2};
  ASSERT_TRUE(com->TransBlock(command, 4));
  ASSERT_TRUE(api.WaitForPendingWrite(kWait));
  EXPECT_EQ(com->GetTransPending(), 4);
  ASSERT_TRUE(api.CompleteWriteFully());
  ASSERT_TRUE(WaitFor([&] { return com->GetTransPending() == 0; }));

  ASSERT_TRUE(com->TransBlock(command, 4));
  ASSERT_TRUE(api.WaitForPendingWrite(kWait));
  // Four bytes are still outstanding here. The answer must turn to -1, since neither 4 nor 0 would
  // tell a waiting caller that they will not go out.
  api.HangUp();
  EXPECT_EQ(com->GetTransPending(), -1) << "the device went away";
}

TEST_F(CommXTransmitTest, EmptyAndNegativeSizesSendNothing) {
  com->PortOpen();
  api.ClearCalls();
  // Nothing to send counts as success, while a negative size or a null pointer with a size is
  // refused. None of the four calls may allocate or change the length.
  EXPECT_TRUE(com->TransString(""));
  EXPECT_TRUE(com->TransBlock("abc", 0));
  EXPECT_FALSE(com->TransBlock("abc", -1));
  EXPECT_FALSE(com->TransBlock(nullptr, 3));
  EXPECT_TRUE(MainCalls(Op::GlobalAlloc).empty());
  EXPECT_EQ(com->GetTransLength(), 0);
}

TEST_F(CommXTransmitTest, ChunkSizeBelowOneSendsByteByByte) {
  // Both sizes are treated as 1, so "xyz" takes three allocations of one byte. Used as it stands,
  // a size of 0 would make no progress through the data.
  for (std::int32_t const size : {0, -5}) {
    com->SetBufLenTrans(size);
    com->PortOpen();
    api.ClearCalls();
    ASSERT_TRUE(com->TransBlock("xyz", 3)) << size;
    EXPECT_EQ(Args(MainCalls(Op::GlobalAlloc)), (std::vector<DWORD>{1, 1, 1})) << size;
    ASSERT_TRUE(Drained());
    com->PortClose();
  }
  EXPECT_EQ(api.Sent(), (std::vector<BYTE>{'x', 'y', 'z', 'x', 'y', 'z'}));
}

TEST_F(CommXTransmitTest, ChunkWithoutMemoryIsSkippedUncounted) {
  com->PortOpen();
  // Lets the first allocation pass and fails the second, which is the middle chunk.
  api.AddFailure(Rule(Op::GlobalAlloc, ERROR_NOT_ENOUGH_MEMORY, {}, 1, 1));
  auto const data = Pattern(5000);
  EXPECT_TRUE(com->TransBlock(data.data(), 5000));
  // The missing chunk must not have been added to the length, or the count would stay at 2048 and
  // this wait would fail.
  ASSERT_TRUE(Drained());
  // Bytes 0 to 2047 and 4096 to 4999 remain, 2952 in all. TransBlock still returns true.
  std::vector<BYTE> expected(data.begin(), data.begin() + 2048);
  expected.insert(expected.end(), data.begin() + 4096, data.end());
  EXPECT_TRUE(WaitFor([&] { return api.Sent().size() == expected.size(); }));
  EXPECT_EQ(api.Sent(), expected);
}

// The queue holds 32 blocks, and the one being written still takes a place. The 33rd send runs the
// message loop until a block finishes, so the posted message is handled inside TransString.
TEST_F(CommXTransmitTest, FullQueueWaitsWhileTheMainThreadStaysServed) {
  api.SetWritesPend(true);
  com->PortOpen();
  for (int i = 0; i < 32; ++i) {
    ASSERT_TRUE(com->TransString("x")) << i;
  }
  EXPECT_EQ(MainCalls(Op::GlobalAlloc).size(), 32U);
  bool handled = false;
  platform::HWnd window = loop.AllocateHWnd([&](platform::TMessage&) {
    handled = true;
    // Only a finished block makes room.
    EXPECT_EQ(MainCalls(Op::GlobalAlloc).size(), 32U);
    ASSERT_TRUE(api.WaitForPendingWrite(kWait));
    api.CompleteWriteFully();
  });
  loop.PostMessageW(window, 0x400, 0, 0);
  EXPECT_TRUE(com->TransString("y"));
  EXPECT_TRUE(handled);
  EXPECT_EQ(MainCalls(Op::GlobalAlloc).size(), 33U);
  loop.DeallocateHWnd(window);

  // Switched off before the pending write is completed. In the other order, the next write could
  // start as pending and nothing would end it.
  api.SetWritesPend(false);
  api.CompleteWriteFully();
  ASSERT_TRUE(Drained());
  // The block that had to wait goes out last, so waiting does not change the order.
  std::string const expected = std::string(32, 'x') + "y";
  EXPECT_EQ(api.Sent(), std::vector<BYTE>(expected.begin(), expected.end()));
}

TEST_F(CommXTransmitTest, FullQueueGivesUpWhenTheWaitClosesThePort) {
  api.SetWritesPend(true);
  com->PortOpen();
  for (int i = 0; i < 32; ++i) {
    ASSERT_TRUE(com->TransString("x")) << i;
  }
  // The port closes while TransString is still waiting inside. On return it must notice this, give
  // false and allocate no 33rd block, while the close frees the 32 queued ones.
  platform::HWnd window = loop.AllocateHWnd([&](platform::TMessage&) { com->PortClose(); });
  loop.PostMessageW(window, 0x400, 0, 0);
  EXPECT_FALSE(com->TransString("y"));
  EXPECT_EQ(com->Handle(), INVALID_HANDLE_VALUE);
  EXPECT_EQ(MainCalls(Op::GlobalAlloc).size(), 32U);
  EXPECT_EQ(api.LiveBlocks(), 0U);
  loop.DeallocateHWnd(window);
}

TEST_F(CommXTransmitTest, ClearDiscardsWhatIsQueuedAndReturnsWithNothingOutstanding) {
  std::vector<std::int32_t> errors;
  com->SetOnError([&](TObject*, std::int32_t e) { errors.push_back(e); });
  api.SetWritesPend(true);
  com->PortOpen();
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(com->TransString("abcd"));
  }
  // The first block has to be in the driver already, so that the clear meets both kinds: one write
  // to abort and four blocks that were never started.
  ASSERT_TRUE(api.WaitForPendingWrite(kWait));
  // The purge aborts the write while a line error waits in the driver; the
  // report must not hold up the clear.
  api.SetLineErrors(CE_FRAME);
  com->ClearTransBuf();
  EXPECT_EQ(com->GetTransLength(), 0);
  EXPECT_EQ(api.LiveBlocks(), 0U);
  EXPECT_EQ(api.CountCalls(Op::WriteFile), 1U);  // the others were skipped
  EXPECT_TRUE(api.Sent().empty());
  // Skipped blocks are freed just like the aborted one, which gives five frees of 4 bytes.
  EXPECT_EQ(Args(api.Calls(Op::GlobalFree)), (std::vector<DWORD>{4, 4, 4, 4, 4}));
  // The error report is delivered by the loop. The clear waits for the transmit thread on the main
  // thread, so a transmit thread that waited for its report to be handled would block both.
  ASSERT_TRUE(loop.RunUntil([&] { return !errors.empty(); }));
  EXPECT_EQ(errors, std::vector<std::int32_t>{CE_FRAME});

  // Sending works again afterwards.
  api.SetWritesPend(false);
  ASSERT_TRUE(com->TransString("Z"));
  ASSERT_TRUE(Drained());
  EXPECT_TRUE(WaitFor([&] { return api.Sent() == std::vector<BYTE>{'Z'}; }));
}

TEST_F(CommXTransmitTest, ClearWithNothingQueuedPurgesOnce) {
  com->PortOpen();
  api.ClearCalls();
  com->ClearTransBuf();
  auto const calls = MainCalls();
  ASSERT_EQ(Ops(calls), (std::vector<Op>{Op::PurgeComm, Op::Sleep}));
  // PURGE_TXABORT (1) plus PURGE_TXCLEAR (4), which leaves received data alone. The one Sleep of 1
  // ms follows even with nothing to wait for.
  EXPECT_EQ(calls[0].arg, 0x05U);
  EXPECT_EQ(calls[1].arg, 1U);
}

TEST_F(CommXTransmitTest, WriteEndings) {
  struct Case {
    const char* what;
    std::function<void()> end;  // ends the first write of "0123456789"
    std::vector<std::string> writes;
    std::string sent;
    std::vector<std::int32_t> errors;
  };
  // A failed write is tried again from where it stopped if it made progress: after 4 of 10 bytes,
  // "456789" follows. With no progress the block is dropped, and a short write that reports
  // success is taken as finished, so its last six bytes are not sent.
  const Case cases[] = {
      {"fails after four bytes",
       [&] {
         api.SetLineErrors(CE_OVERRUN);
         api.CompleteWrite(4, ERROR_GEN_FAILURE);
       },
       {"0123456789", "456789"},
       "0123456789",
       {CE_OVERRUN}},
      {"fails with nothing written",
       [&] { api.CompleteWrite(0, ERROR_GEN_FAILURE); },
       {"0123456789"},
       "",
       {}},
      {"succeeds short", [&] { api.CompleteWrite(4); }, {"0123456789"}, "0123", {}},
  };
  std::vector<std::int32_t> errors;
  com->SetOnError([&](TObject*, std::int32_t e) { errors.push_back(e); });
  com->PortOpen();
  for (const auto& c : cases) {
    errors.clear();
    api.ClearCalls();
    api.SetWritesPend(true);
    ASSERT_TRUE(com->TransString("0123456789"));
    ASSERT_TRUE(api.WaitForPendingWrite(kWait)) << c.what;
    // The first write is already pending and is ended by hand. A second attempt must complete by
    // itself, as nothing here would end it.
    api.SetWritesPend(false);
    std::size_t const before = api.Sent().size();
    c.end();
    ASSERT_TRUE(Drained()) << c.what;
    std::vector<std::string> writes;
    for (const auto& w : api.Calls(Op::WriteFile)) {
      writes.emplace_back(w.bytes.begin(), w.bytes.end());
    }
    EXPECT_EQ(writes, c.writes) << c.what;
    auto const sent = api.Sent();
    EXPECT_EQ(std::string(sent.begin() + static_cast<std::ptrdiff_t>(before), sent.end()), c.sent)
        << c.what;
    // Where no error is expected, this condition holds at once, so ProcessMessages afterwards is
    // what brings out an unwanted report.
    loop.RunUntil([&] { return errors.size() >= c.errors.size(); });
    loop.ProcessMessages();
    EXPECT_EQ(errors, c.errors) << c.what;
  }

  // A write that fails at once is not tried again.
  api.ClearCalls();
  api.AddFailure(Rule(Op::WriteFile, ERROR_GEN_FAILURE, {}, 0, 1));
  ASSERT_TRUE(com->TransString("once"));
  ASSERT_TRUE(Drained());
  EXPECT_EQ(api.CountCalls(Op::WriteFile), 1U);
}

TEST_F(CommXTransmitTest, HalfDuplexFramesEachBurstWithRts) {
  struct Case {
    TCommFlowCtrls flow;
    DWORD start;  // 0: RTS is never touched
    DWORD end;
  };
  // cfcHalfHigh raises RTS for the burst and cfcHalfLow lowers it. With the other flow controls
  // the transmit thread makes neither RTS calls nor pauses.
  const Case cases[] = {
      {cfcHalfHigh, SETRTS, CLRRTS},
      {cfcHalfLow, CLRRTS, SETRTS},
      {cfcNone, 0, 0},
      {cfcRtsCts, 0, 0},
      {cfcDtrDsr, 0, 0},
      {cfcXonXoff, 0, 0},
  };
  for (const auto& c : cases) {
    com->SetFlowCtrl(c.flow);
    com->SetBufLenTrans(2);
    com->PortOpen();
    api.ClearCalls();
    api.SetWritesPend(true);
    // Three blocks; the later two queue up behind the first write, so all
    // three go out in one burst.
    ASSERT_TRUE(com->TransString("aabbcc"));
    for (int i = 0; i < 3; ++i) {
      ASSERT_TRUE(api.WaitForPendingWrite(kWait));
      api.CompleteWriteFully();
    }
    ASSERT_TRUE(Drained());
    // The length reaches 0 before the closing pause and the RTS change, so Drained is not enough
    // here. Without this wait the last two steps could be missing from the list.
    if (c.start != 0) {
      ASSERT_TRUE(WaitFor([&] {
        auto const e = WorkerCalls(Op::EscapeCommFunction);
        return !e.empty() && e.back().arg == c.end;
      })) << static_cast<int>(c.flow);
    }
    auto const tx = TransmitCalls();
    std::vector<std::string> steps;
    for (const auto& call : tx) {
      if (call.op == Op::Sleep) steps.push_back("sleep " + std::to_string(call.arg));
      if (call.op == Op::EscapeCommFunction) steps.push_back("escape " + std::to_string(call.arg));
      if (call.op == Op::WriteFile) steps.push_back("write");
    }
    std::vector<std::string> expected;
    if (c.start != 0) {
      // One frame surrounds all three writes: a 50 ms pause, RTS to its sending state, a settle
      // pause, the writes, the settle pause again and RTS back.
      expected = {
          "sleep 50", "escape " + std::to_string(c.start), "sleep 2", "write", "write", "write",
          "sleep 2",  "escape " + std::to_string(c.end)};
    } else {
      expected = {"write", "write", "write"};
    }
    EXPECT_EQ(steps, expected) << static_cast<int>(c.flow);
    api.SetWritesPend(false);
    com->PortClose();
  }
}

TEST_F(CommXTransmitTest, SettleTimeFollowsTheBitRate) {
  struct Case {
    std::int32_t rate;
    DWORD settle;
  };
  // The values fit ten bits per character in whole numbers: 1000 / (rate / 10) + 1 ms. 9600 gives
  // 1000 / 960 + 1 = 2, and 110 gives 1000 / 11 + 1 = 91. The negative rate ends at 0.
  const Case cases[] = {{9600, 2}, {110, 91},  {115200, 1}, {1200, 9},
                        {300, 34}, {10010, 1}, {10, 1001},  {-10, 0}};
  com->SetFlowCtrl(cfcHalfHigh);
  auto burst = [&] {
    api.ClearCalls();
    EXPECT_TRUE(com->TransString("A"));
    // Waits for RTS to drop, the last step of a burst. By then the write and both settle pauses
    // are recorded, so front() below has a call to look at.
    EXPECT_TRUE(WaitFor([&] {
      auto const e = WorkerCalls(Op::EscapeCommFunction);
      return !e.empty() && e.back().arg == CLRRTS;
    }));
    return Args(OnThread(api.Calls(Op::Sleep), api.Calls(Op::WriteFile).front().thread));
  };
  for (const auto& c : cases) {
    com->SetBitRate(c.rate);
    com->PortOpen();
    EXPECT_EQ(burst(), (std::vector<DWORD>{50, c.settle, c.settle})) << c.rate;
    com->PortClose();
  }
  // On an open port the settle time follows each accepted rate, except one
  // with no character time, which leaves it as it was.
  com->SetBitRate(9600);
  com->PortOpen();
  // 5 / 10 is 0 in whole numbers, so there is no character time to derive and the 2 ms from 9600
  // stay in force.
  com->SetBitRate(5);
  EXPECT_EQ(burst(), (std::vector<DWORD>{50, 2, 2}));
  com->SetBitRate(110);
  EXPECT_EQ(burst(), (std::vector<DWORD>{50, 91, 91}));
}

// Of 40 one-byte blocks, 32 fill the queue and the sender waits with 8 left. The receive handler
// runs inside that wait and reopens the port, so an open port alone must not let the loop carry
// on: it belongs to another session.
TEST_F(CommXTransmitTest, WhatAReopenInTheBackPressureWaitCutOffIsNotSentToTheNextPort) {
  api.SetWritesPend(true);  // the first write never ends: the blocks back up
  com->SetBufLenTrans(1);   // a block a byte
  int reopens = 0;
  com->SetOnReceive([&](TObject*, std::int32_t) {
    // Reopens on the first event alone, so a later one could not replace the port again.
    if (reopens++ == 0) {
      com->ClearReceiveBuf();
      com->SetPortNo(com->PortNo());  // closes and opens the port again
    }
  });
  com->PortOpen();
  const HANDLE first = com->Handle();
  // A byte arrives while the sender waits for room: its handler runs there.
  std::thread device([&] {
    // The 32nd allocation shows that the queue is full, or about to be, so the byte arrives when
    // the sender has to wait.
    ASSERT_TRUE(api.WaitForCalls(Op::GlobalAlloc, 32, kWait));
    api.Feed({1});
  });
  const auto data = Pattern(40);
  const bool sent = com->TransBlock(data.data(), 40);
  device.join();
  EXPECT_FALSE(sent);
  EXPECT_EQ(reopens, 1);
  ASSERT_NE(com->Handle(), INVALID_HANDLE_VALUE);
  EXPECT_NE(com->Handle(), first);
  // Gives the new session's transmit thread 100 ms in which a wrongly kept block would show up as
  // a write.
  loop.RunUntil([] { return false; }, std::chrono::milliseconds(100));
  for (const Call& write : api.Calls(Op::WriteFile)) {
    EXPECT_EQ(write.handle, first) << "the rest of the block went to the new port";
  }
  // Blocks left over from the closed session must not count towards the new one.
  EXPECT_EQ(com->GetTransLength(), 0);
  com->PortClose();
}

}  // namespace
}  // namespace commx_test
