// Settings, opening and closing, setters on an open port, modem lines.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "CommXFixture.h"
#include "platform/win32.h"

namespace commx_test {
namespace {

// Message() hands back the exception's whole text, so these must match it byte for byte. An action
// that raises nothing yields "(nothing raised)", which equals none of them.
constexpr const char* kAlreadyOpen = "ポートは、すでにオープンされています";
constexpr const char* kCannotOpen = "ポートをオープンできませんでした";
constexpr const char* kTransThread = "送信用スレッドを生成できませんでした";

using Rule = platform::FakeSerialApi::FailRule;

// Later tests lean on these values without setting them: port 1 gives the path ending in COM1,
// 2048 the queue sizes and the limit of 512, and 3000 both time-out constants.
TEST_F(CommXTest, StartsClosedWithTheDefaults) {
  EXPECT_EQ(com->PortNo(), 1);
  EXPECT_EQ(com->BitRate(), 9600);
  EXPECT_EQ(com->CharSize(), 8);
  EXPECT_EQ(com->ParityBit(), cpbNone);
  EXPECT_EQ(com->StopBit(), csb1);
  EXPECT_EQ(com->FlowCtrl(), cfcRtsCts);
  EXPECT_EQ(com->TimeOutTrans(), 3000);
  EXPECT_EQ(com->TimeOutReceive(), 3000);
  EXPECT_EQ(com->XonChar(), 17);
  EXPECT_EQ(com->XoffChar(), 19);
  EXPECT_EQ(com->BufLenTrans(), 2048);
  EXPECT_EQ(com->BufLenReceive(), 2048);
  EXPECT_EQ(com->Handle(), INVALID_HANDLE_VALUE);
  EXPECT_FALSE(com->OnReceive());
  EXPECT_FALSE(com->OnBreak());
  EXPECT_FALSE(com->OnError());
}

// A closed port gives each call a fixed answer: 0 for lengths, -1 for reads, false for sends and
// lines. An empty send still succeeds, even with a null block, because there is nothing to
// transmit.
TEST_F(CommXTest, ClosedPortAnswersWithoutTouchingTheDriver) {
  char16_t buf[4] = {};
  EXPECT_EQ(com->GetTransLength(), 0);
  EXPECT_EQ(com->GetReceiveLength(), 0);
  EXPECT_EQ(com->ReceiveChar(), -1);
  EXPECT_EQ(com->ReceiveBlock(buf, 4), -1);
  EXPECT_FALSE(com->TransBlock("x", 1));
  EXPECT_FALSE(com->TransChar(u'A'));
  EXPECT_FALSE(com->TransString("AB"));
  EXPECT_TRUE(com->TransString(""));
  EXPECT_TRUE(com->TransBlock(nullptr, 0));
  EXPECT_FALSE(com->IsCtsSignal());
  EXPECT_FALSE(com->IsRlsdSignal());
  com->ClearTransBuf();
  com->ClearReceiveBuf();
  com->SetRtsSignal(true);
  com->SetDtrSignal(true);
  com->SendBreak();
  com->PortClose();  // no pauses either
  // The log of all threads is checked here, not just this one's, so a worker thread calling the
  // driver would show up too.
  EXPECT_TRUE(api.Calls().empty());
}

// Many of these values are out of range on purpose. A closed port neither clamps nor rejects them;
// a bad one can only come to light at the next open.
TEST_F(CommXTest, SettersOnAClosedPortOnlyStore) {
  com->SetPortNo(7);
  com->SetBitRate(5);
  com->SetCharSize(300);
  com->SetParityBit(static_cast<TCommParityBits>(9));
  com->SetStopBit(csb2);
  com->SetFlowCtrl(cfcXonXoff);
  com->SetTimeOutTrans(-1);
  com->SetTimeOutReceive(0);
  com->SetXonChar(u'\u0111');
  com->SetXoffChar(0);
  com->SetBufLenTrans(0);
  com->SetBufLenReceive(-4);
  EXPECT_TRUE(api.Calls().empty());
  EXPECT_EQ(com->PortNo(), 7);
  EXPECT_EQ(com->BitRate(), 5);
  EXPECT_EQ(com->CharSize(), 300);
  EXPECT_EQ(static_cast<int>(com->ParityBit()), 9);
  EXPECT_EQ(com->StopBit(), csb2);
  EXPECT_EQ(com->FlowCtrl(), cfcXonXoff);
  EXPECT_EQ(com->TimeOutTrans(), -1);
  EXPECT_EQ(com->TimeOutReceive(), 0);
  EXPECT_EQ(com->XonChar(), u'\u0111');
  EXPECT_EQ(com->XoffChar(), 0);
  EXPECT_EQ(com->BufLenTrans(), 0);
  EXPECT_EQ(com->BufLenReceive(), -4);
  EXPECT_EQ(com->Handle(), INVALID_HANDLE_VALUE);
}

// Opening creates the handle, sizes and purges the queues, reads the driver's DCB once and then
// sends it again after each change, with the time-outs in between. The event mask, the read event
// and a pause follow. The indexes used below depend on this exact order.
TEST_F(CommXTest, OpenSendsTheSettingsInOrder) {
  com->PortOpen();
  ASSERT_NE(com->Handle(), INVALID_HANDLE_VALUE);
  // The workers create their events at moments of their own, so only the calls of this thread have
  // an order that can be compared.
  auto const calls = MainCalls();
  std::vector<Op> const expected = {
      Op::CreateFileW,  Op::SetupComm,    Op::PurgeComm,       Op::PurgeComm,
      Op::GetCommState, Op::SetCommState, Op::SetCommState,    Op::SetCommState,
      Op::SetCommState, Op::SetCommState, Op::SetCommTimeouts, Op::SetCommState,
      Op::SetCommState, Op::SetCommMask,  Op::CreateEventW,    Op::Sleep,
  };
  ASSERT_EQ(Ops(calls), expected);
  EXPECT_EQ(calls[0].path, u"\\\\.\\COM1");
  EXPECT_EQ(calls[0].arg, GENERIC_READ | GENERIC_WRITE);
  EXPECT_EQ(calls[0].arg2, FILE_FLAG_OVERLAPPED);
  EXPECT_EQ(calls[1].arg, 2048U);
  EXPECT_EQ(calls[1].arg2, 2048U);
  // In Win32 terms 0x05 is PURGE_TXABORT with PURGE_TXCLEAR, and 0x0A is PURGE_RXABORT with
  // PURGE_RXCLEAR: the transmit side is emptied first, then the receive side.
  EXPECT_EQ(calls[2].arg, 0x05U);
  EXPECT_EQ(calls[3].arg, 0x0AU);
  // With both multipliers at zero a time-out does not grow with the number of bytes: the total is
  // 0 * n + 3000 ms for a transfer of any length.
  const COMMTIMEOUTS& t = calls[10].timeouts;
  EXPECT_EQ(t.ReadIntervalTimeout, MAXDWORD);
  EXPECT_EQ(t.ReadTotalTimeoutMultiplier, 0U);
  EXPECT_EQ(t.ReadTotalTimeoutConstant, 3000U);
  EXPECT_EQ(t.WriteTotalTimeoutMultiplier, 0U);
  EXPECT_EQ(t.WriteTotalTimeoutConstant, 3000U);
  // EV_RXCHAR (0x01), EV_BREAK (0x40) and EV_ERR (0x80) add up to 0xC1, one event for each of the
  // three handlers OnReceive, OnBreak and OnError.
  EXPECT_EQ(calls[13].arg, 0xC1U);
  EXPECT_EQ(calls[14].arg, static_cast<DWORD>(TRUE));    // manual reset
  EXPECT_EQ(calls[14].arg2, static_cast<DWORD>(FALSE));  // clear
  EXPECT_EQ(calls[15].arg, 100U);

  // The last DCB carries every setting; what no setter owns keeps the driver's.
  const DCB& dcb = calls[12].dcb;
  EXPECT_EQ(dcb.DCBlength, 28U);
  EXPECT_EQ(dcb.BaudRate, 9600U);
  EXPECT_EQ(dcb.ByteSize, 8);
  EXPECT_EQ(dcb.Parity, NOPARITY);
  EXPECT_EQ(dcb.StopBits, ONESTOPBIT);
  // In the DCB's bit order this is binary mode, parity checking, output held by CTS, DTR enabled
  // and RTS handshake: 0x1 + 0x2 + 0x4 + 0x10 + 0x2000.
  EXPECT_EQ(platform::DcbFlags(dcb), 0x2017U);
  // A quarter of the receive queue: 2048 / 4 = 512.
  EXPECT_EQ(dcb.XonLim, 512);
  EXPECT_EQ(dcb.XoffLim, 512);
  EXPECT_EQ(dcb.XonChar, 17);
  EXPECT_EQ(dcb.XoffChar, 19);
  EXPECT_EQ(dcb.ErrorChar, '?');
  EXPECT_EQ(dcb.EofChar, 0x1A);
  EXPECT_EQ(dcb.EvtChar, 0x0D);
  // No setting writes the reserved word, so it keeps its value only if the DCB began as the one
  // read from the driver and not as zeros.
  EXPECT_EQ(dcb.wReserved1, 0x5A5A);

  // Each worker made its own event.
  EXPECT_TRUE(WaitFor([&] { return WorkerCalls(Op::CreateEventW).size() == 2; }));
}

// Both lines are raised first so that lowering them can be seen, and the log is cleared so that it
// holds the close alone.
TEST_F(CommXTest, CloseLowersTheLinesPurgesAndPausesThenClosesTheHandle) {
  com->PortOpen();
  HANDLE const port = com->Handle();
  com->SetDtrSignal(true);
  com->SetRtsSignal(true);
  api.ClearCalls();
  com->PortClose();
  EXPECT_EQ(com->Handle(), INVALID_HANDLE_VALUE);
  EXPECT_FALSE(api.PortOpen());
  EXPECT_FALSE(api.Dtr());
  EXPECT_FALSE(api.Rts());

  // Only the steps whose order matters are kept; anything else this thread calls during the close
  // would shift the indexes below.
  std::vector<Call> steps;
  for (const auto& c : MainCalls()) {
    if (c.op == Op::EscapeCommFunction || c.op == Op::PurgeComm || c.op == Op::Sleep ||
        c.op == Op::CloseHandle) {
      steps.push_back(c);
    }
  }
  // DTR and RTS fall first, then each direction is purged with a pause after it (1 ms for
  // transmit, 100 ms for receive). Two handles close after that, and 200 ms pass before PortClose
  // returns.
  std::vector<Op> const expected = {Op::EscapeCommFunction,
                                    Op::EscapeCommFunction,
                                    Op::PurgeComm,
                                    Op::Sleep,
                                    Op::PurgeComm,
                                    Op::Sleep,
                                    Op::CloseHandle,
                                    Op::CloseHandle,
                                    Op::Sleep};
  ASSERT_EQ(Ops(steps), expected);
  EXPECT_EQ(steps[0].arg, CLRDTR);
  EXPECT_EQ(steps[1].arg, CLRRTS);
  EXPECT_EQ(steps[2].arg, 0x05U);
  EXPECT_EQ(steps[3].arg, 1U);
  EXPECT_EQ(steps[4].arg, 0x0AU);
  EXPECT_EQ(steps[5].arg, 100U);
  EXPECT_NE(steps[6].handle, port);  // the read event first
  EXPECT_EQ(steps[7].handle, port);
  EXPECT_EQ(steps[8].arg, 200U);

  // The receive thread emptied the event mask before the handle went.
  auto const all = api.Calls();
  // This search needs the log of all threads, since a worker empties the mask. In Win32
  // SetCommMask ends a pending WaitCommEvent, so the receive thread is not left waiting on a
  // handle that is about to close.
  auto const clear = std::find_if(all.begin(), all.end(), [&](const Call& c) {
    return c.op == Op::SetCommMask && c.arg == 0 && c.handle == port;
  });
  auto const close = std::find_if(all.begin(), all.end(), [&](const Call& c) {
    return c.op == Op::CloseHandle && c.handle == port;
  });
  ASSERT_NE(clear, all.end());
  // Both iterators point into the same copy of the log, so the smaller one is the earlier call.
  // The steps above have already shown that the port's handle was closed.
  EXPECT_LT(clear, close);
}

// The refusal comes before any driver call, so the running connection keeps its handle. Only this
// thread's log can be expected to be empty, because the workers of the first open are still
// running.
TEST_F(CommXTest, OpenOnAnOpenPortRaisesAndChangesNothing) {
  com->PortOpen();
  HANDLE const port = com->Handle();
  api.ClearCalls();
  EXPECT_EQ(Message([&] { com->PortOpen(); }), kAlreadyOpen);
  EXPECT_EQ(com->Handle(), port);
  EXPECT_TRUE(MainCalls().empty());
}

TEST_F(CommXTest, NoDeviceLeavesThePortClosed) {
  api.AddFailure(Rule{Op::CreateFileW, ERROR_FILE_NOT_FOUND});
  EXPECT_EQ(Message([&] { com->PortOpen(); }), kCannotOpen);
  EXPECT_EQ(com->Handle(), INVALID_HANDLE_VALUE);
  // The failed create is the only call on any thread: no purge, no pause and no worker follows it.
  EXPECT_EQ(Ops(api.Calls()), std::vector<Op>{Op::CreateFileW});
}

// A device path may have at most 15 characters. The prefix with COM takes 7, which leaves 8 for
// the number and its sign: 12345678 and -1234567 just fit, while 123456789 and -12345678 need 16
// and are refused.
TEST_F(CommXTest, DevicePathCarriesThePortNumber) {
  struct Case {
    std::int32_t port;
    std::u16string path;  // empty: refused before any device is asked
  };
  const Case cases[] = {
      {1, u"\\\\.\\COM1"},
      {12, u"\\\\.\\COM12"},
      {0, u"\\\\.\\COM0"},
      {-3, u"\\\\.\\COM-3"},
      {12345678, u"\\\\.\\COM12345678"},
      {-1234567, u"\\\\.\\COM-1234567"},
      {123456789, u""},
      {-12345678, u""},
  };
  for (const auto& c : cases) {
    api.ClearCalls();
    com->SetPortNo(c.port);
    // Too long a number gives the same message as an absent device, but without one driver call;
    // the empty log tells the two apart.
    if (c.path.empty()) {
      EXPECT_EQ(Message([&] { com->PortOpen(); }), kCannotOpen) << c.port;
      EXPECT_TRUE(MainCalls().empty()) << c.port;
    } else {
      com->PortOpen();
      auto const opens = api.Calls(Op::CreateFileW);
      ASSERT_EQ(opens.size(), 1U) << c.port;
      EXPECT_EQ(opens[0].path, c.path) << c.port;
      EXPECT_LE(opens[0].path.size(), 15U);
      com->PortClose();
    }
    EXPECT_EQ(com->Handle(), INVALID_HANDLE_VALUE);
  }
}

// One setting the driver turns down: how to set it, which call fails, the message the open must
// raise, and a check that the component still holds the refused value.
struct Refusal {
  const char* what;
  std::function<void(TCommX&)> set;
  Rule rule;
  const char* message;
  std::function<bool(TCommX&)> kept;
};

// An open sends the DCB several times, so a rule has to pick the one that first carries the
// changed value; otherwise the first send would fail and the message would name another setting.
// The rules for time-outs and queue sizes need no such test, because an open makes each of those
// calls once.
std::vector<Refusal> Refusals() {
  auto dcbWhen = [](std::function<bool(const DCB&)> f) {
    // The predicate is captured by value, since the returned matcher is used long after this
    // helper's parameter is gone.
    return [f](const Call& c) { return f(c.dcb); };
  };
  return {
      {"bit rate", [](TCommX& c) { c.SetBitRate(1234); },
       Rule{Op::SetCommState, ERROR_INVALID_PARAMETER,
            dcbWhen([](const DCB& d) { return d.BaudRate == 1234; })},
       "通信速度の設定でエラーが発生しました", [](TCommX& c) { return c.BitRate() == 1234; }},
      {"data bits", [](TCommX& c) { c.SetCharSize(5); },
       Rule{Op::SetCommState, ERROR_INVALID_PARAMETER,
            dcbWhen([](const DCB& d) { return d.ByteSize == 5; })},
       "通信ビット数の設定でエラーが発生しました", [](TCommX& c) { return c.CharSize() == 5; }},
      {"parity", [](TCommX& c) { c.SetParityBit(cpbOdd); },
       Rule{Op::SetCommState, ERROR_INVALID_PARAMETER,
            dcbWhen([](const DCB& d) { return d.Parity == ODDPARITY; })},
       "通信パリティチェックの設定でエラーが発生しました",
       [](TCommX& c) { return c.ParityBit() == cpbOdd; }},
      {"stop bits", [](TCommX& c) { c.SetStopBit(csb2); },
       Rule{Op::SetCommState, ERROR_INVALID_PARAMETER,
            dcbWhen([](const DCB& d) { return d.StopBits == TWOSTOPBITS; })},
       "通信ストップビット数の設定でエラーが発生しました",
       [](TCommX& c) { return c.StopBit() == csb2; }},
      {"flow control", [](TCommX& c) { c.SetFlowCtrl(cfcXonXoff); },
       Rule{Op::SetCommState, ERROR_INVALID_PARAMETER,
            dcbWhen([](const DCB& d) { return platform::DcbFlags(d) == 0x1313; })},
       "通信フロー制御の設定で失敗しました", [](TCommX& c) { return c.FlowCtrl() == cfcXonXoff; }},
      {"time-outs", [](TCommX& c) { c.SetTimeOutReceive(77); },
       Rule{Op::SetCommTimeouts, ERROR_INVALID_PARAMETER},
       "通信タイムアウト時間の設定で失敗しました",
       [](TCommX& c) { return c.TimeOutReceive() == 77; }},
      {"XON", [](TCommX& c) { c.SetXonChar(u'A'); },
       Rule{Op::SetCommState, ERROR_INVALID_PARAMETER,
            dcbWhen([](const DCB& d) { return d.XonChar == 'A'; })},
       "Ｘｏｎ文字の設定でエラーが発生しました", [](TCommX& c) { return c.XonChar() == u'A'; }},
      {"XOFF", [](TCommX& c) { c.SetXoffChar(u'B'); },
       Rule{Op::SetCommState, ERROR_INVALID_PARAMETER,
            dcbWhen([](const DCB& d) { return d.XoffChar == 'B'; })},
       "Ｘｏｆｆ文字の設定でエラーが発生しました", [](TCommX& c) { return c.XoffChar() == u'B'; }},
      {"queue sizes", [](TCommX& c) { c.SetBufLenTrans(99); },
       Rule{Op::SetupComm, ERROR_INVALID_PARAMETER}, "通信用ポートのバッファを準備できませんでした",
       [](TCommX& c) { return c.BufLenTrans() == 99; }},
  };
}

TEST_F(CommXTest, RefusedSettingFailsTheOpenAndClosesAgain) {
  for (const auto& r : Refusals()) {
    // Each case gets its own fake and component, so the rule of one case cannot refuse a call in
    // the next. The inner scope destroys the component before the fake's leftovers are counted.
    platform::FakeSerialApi fake;
    {
      TCommX port(nullptr, fake, loop);
      r.set(port);
      fake.AddFailure(r.rule);
      EXPECT_EQ(Message([&] { port.PortOpen(); }), r.message) << r.what;
      EXPECT_EQ(port.Handle(), INVALID_HANDLE_VALUE) << r.what;
      EXPECT_FALSE(fake.PortOpen()) << r.what;
      // The refused value stays stored although the port is closed again, so opening once more
      // would send it again.
      EXPECT_TRUE(r.kept(port)) << r.what;
      // The close ran in full, pauses included.
      auto const sleeps = fake.Calls(Op::Sleep);
      ASSERT_FALSE(sleeps.empty()) << r.what;
      // 200 ms is the last pause of a complete close, which shows that the failed open went
      // through the whole sequence and did not just drop the handle.
      EXPECT_EQ(sleeps.back().arg, 200U) << r.what;
      EXPECT_EQ(fake.Calls(Op::CreateFileW).size(), 1U) << r.what;
    }
    EXPECT_TRUE(WaitFor([] { return TThread::RunningCount() == 0; })) << r.what;
    EXPECT_EQ(fake.OpenEvents(), 0U) << r.what;
    EXPECT_EQ(fake.BadHandleCalls(), 0U) << r.what;
  }
}

// A setter stores its value before sending it and does not take it back on refusal. As each send
// carries the whole DCB, one refused value also makes later setters fail until it is replaced.
TEST_F(CommXTest, RefusedSettingOnAnOpenPortKeepsItOpenAndIsSentAgain) {
  com->PortOpen();
  api.AddFailure(Rule{Op::SetCommState, ERROR_INVALID_PARAMETER,
                      [](const Call& c) { return c.dcb.BaudRate == 1234; }});
  EXPECT_EQ(Message([&] { com->SetBitRate(1234); }), "通信速度の設定でエラーが発生しました");
  EXPECT_NE(com->Handle(), INVALID_HANDLE_VALUE);
  EXPECT_EQ(com->BitRate(), 1234);
  // LastDcb still shows the DCB last accepted, so component and driver disagree from here on: 1234
  // is stored while 9600 is in use.
  EXPECT_EQ(api.LastDcb().BaudRate, 9600U);
  // The refused rate rides along with the next DCB setter.
  EXPECT_EQ(Message([&] { com->SetCharSize(7); }), "通信ビット数の設定でエラーが発生しました");
  EXPECT_EQ(api.LastDcb().ByteSize, 8);
  // An acceptable rate clears the way, and the 7 data bits stored by the failed call reach the
  // driver in the same send.
  com->SetBitRate(4800);
  EXPECT_EQ(api.LastDcb().BaudRate, 4800U);
  EXPECT_EQ(api.LastDcb().ByteSize, 7);
}

// The limit lies between 9 and 10. In whole-number division by ten the rates from -9 to 9 all give
// 0, and 10 is the first positive rate that does not. The rate is stored without complaint and the
// open fails with the transmit thread's message.
TEST_F(CommXTest, BitRateWithoutACharacterTimeCannotOpen) {
  for (std::int32_t const rate : {-9, -1, 0, 1, 9}) {
    com->SetBitRate(rate);
    EXPECT_EQ(Message([&] { com->PortOpen(); }), kTransThread) << rate;
    EXPECT_EQ(com->Handle(), INVALID_HANDLE_VALUE) << rate;
    EXPECT_FALSE(api.PortOpen()) << rate;
    EXPECT_EQ(com->BitRate(), rate);
    // The transmit thread was made but never started: no run at all.
    EXPECT_EQ(TThread::RunningCount(), 0U) << rate;
  }
  // The same component opens after five failures, so a failed open leaves nothing behind that
  // blocks the next one.
  com->SetBitRate(10);
  com->PortOpen();
  EXPECT_NE(com->Handle(), INVALID_HANDLE_VALUE);
}

// The first two rounds set the number the port already has and the third goes from 1 to 6. All
// three must close the old handle and open a new one.
TEST_F(CommXTest, PortNoOnAnOpenPortReopensEvenWhenUnchanged) {
  for (std::int32_t const next : {1, 1, 6}) {
    com->PortOpen();
    HANDLE const before = com->Handle();
    api.ClearCalls();
    com->SetPortNo(next);
    EXPECT_EQ(com->PortNo(), next);
    ASSERT_NE(com->Handle(), INVALID_HANDLE_VALUE);
    EXPECT_NE(com->Handle(), before);
    auto const calls = MainCalls();
    auto const close = std::find_if(calls.begin(), calls.end(), [&](const Call& c) {
      return c.op == Op::CloseHandle && c.handle == before;
    });
    auto const open = std::find_if(calls.begin(), calls.end(),
                                   [](const Call& c) { return c.op == Op::CreateFileW; });
    ASSERT_NE(close, calls.end());
    ASSERT_NE(open, calls.end());
    // The old handle has to go first: a serial port is opened exclusively, so reopening the same
    // number before the close would be refused.
    EXPECT_LT(close, open);
    // The digit is built as a single character, so this works only for port numbers 0 to 9.
    EXPECT_EQ(open->path, u"\\\\.\\COM" + std::u16string(1, static_cast<char16_t>(u'0' + next)));
    com->PortClose();
  }
}

// The rule is added after the first open, so it meets only the reopen. By then the old handle is
// gone and the new number stored, which leaves the component closed on port 4.
TEST_F(CommXTest, PortNoWhoseReopenFailsLeavesThePortClosed) {
  com->PortOpen();
  api.AddFailure(Rule{Op::CreateFileW, ERROR_FILE_NOT_FOUND});
  EXPECT_EQ(Message([&] { com->SetPortNo(4); }), kCannotOpen);
  EXPECT_EQ(com->PortNo(), 4);
  EXPECT_EQ(com->Handle(), INVALID_HANDLE_VALUE);
  EXPECT_FALSE(api.PortOpen());
}

// Destruction runs the same shutdown as PortClose. Both lines are lowered although this test never
// raised them, and transmit is purged before receive.
TEST_F(CommXTest, DestroyingAnOpenComponentClosesThePort) {
  com->PortOpen();
  api.ClearCalls();
  com.reset();
  EXPECT_FALSE(api.PortOpen());
  std::vector<DWORD> escapes;
  for (const auto& c : api.Calls(Op::EscapeCommFunction)) {
    escapes.push_back(c.arg);
  }
  EXPECT_EQ(escapes, (std::vector<DWORD>{CLRDTR, CLRRTS}));
  std::vector<DWORD> purges;
  for (const auto& c : api.Calls(Op::PurgeComm)) {
    purges.push_back(c.arg);
  }
  EXPECT_EQ(purges, (std::vector<DWORD>{0x05, 0x0A}));
}

// The owner deletes the components registered with it, so the raw pointers need no delete here.
// One deleted earlier has to leave the list, or the owner would delete it a second time; the one
// still open must be closed on the way.
TEST_F(CommXTest, OwnerDestroysTheComponentsItOwns) {
  auto owner = std::make_unique<TComponent>(nullptr);
  auto* first = new TCommX(owner.get(), api, loop);
  auto* second = new TCommX(owner.get(), api, loop);
  delete second;  // leaves its owner's list
  first->PortOpen();
  owner.reset();
  EXPECT_FALSE(api.PortOpen());
}

TEST_F(CommXTest, DesignModeMakesNoWindowAndStillStoresSettings) {
  // The design flag is set before the port is created, so the port meets it in its constructor.
  // The designer lives on the stack and deletes the port at the end of the test.
  TComponent designer(nullptr);
  designer.SetDesigning(true);
  auto* port = new TCommX(&designer, api, loop);
  EXPECT_TRUE(port->Designing());
  port->SetBitRate(19200);
  EXPECT_EQ(port->BitRate(), 19200);
  EXPECT_TRUE(api.Calls().empty());
}

// Each cycle closes straight after queueing a send and feeding a byte, so the shutdown has to cope
// with work in both directions.
TEST_F(CommXTest, OpenAndCloseManyTimesWithNewThreadsEachTime) {
  constexpr int kCycles = 40;
  std::vector<HANDLE> handles;
  for (int i = 0; i < kCycles; ++i) {
    com->PortOpen();
    handles.push_back(com->Handle());
    ASSERT_TRUE(com->TransString("ping"));
    api.Feed({0x31});
    com->PortClose();
    ASSERT_EQ(com->Handle(), INVALID_HANDLE_VALUE);
  }
  std::sort(handles.begin(), handles.end());
  // std::unique drops only neighbouring duplicates, hence the sort. If it returns the end, no
  // handle value came up twice in the 40 opens.
  EXPECT_EQ(std::unique(handles.begin(), handles.end()), handles.end());
  // Two new worker events per open, each closed again.
  EXPECT_TRUE(WaitFor([] { return TThread::RunningCount() == 0; }));
  // Two events for each of 40 opens make 80. They are counted only after the last worker has
  // ended, because a worker creates its event some time after it starts.
  EXPECT_EQ(WorkerCalls(Op::CreateEventW).size(), 2U * kCycles);
  EXPECT_EQ(api.OpenEvents(), 0U);
}

TEST_F(CommXTest, FlowControlFlagsReachTheDriver) {
  struct Case {
    TCommFlowCtrls flow;
    DWORD flags;
  };
  // All rows share 0x0003, binary mode and parity checking. RTS/CTS adds 0x2014, DTR/DSR 0x1028,
  // and XON/XOFF sets both software flow bits, 0x0300, with DTR and RTS enabled. The half-duplex
  // pair differs only in RTS, 0x1000, and an unknown value such as 9 acts like cfcNone.
  const Case cases[] = {
      {cfcRtsCts, 0x2017},
      {cfcDtrDsr, 0x102B},
      {cfcXonXoff, 0x1313},
      {cfcHalfHigh, 0x0013},
      {cfcHalfLow, 0x1013},
      {cfcNone, 0x1013},
      {static_cast<TCommFlowCtrls>(9), 0x1013},
  };
  for (const auto& c : cases) {
    com->SetFlowCtrl(c.flow);
    com->PortOpen();
    EXPECT_EQ(platform::DcbFlags(api.LastDcb()), c.flags) << static_cast<int>(c.flow);
    com->PortClose();
  }
  // And at once on an open port.
  com->SetFlowCtrl(cfcNone);
  com->PortOpen();
  for (const auto& c : cases) {
    com->SetFlowCtrl(c.flow);
    EXPECT_EQ(platform::DcbFlags(api.LastDcb()), c.flags) << static_cast<int>(c.flow);
  }
}

// Both limits are a quarter of the receive queue, rounded down: 1000 / 4 = 250, 3 / 4 = 0 and 4 /
// 4 = 1.
TEST_F(CommXTest, XonXoffLimitsFollowTheReceiveQueue) {
  struct Case {
    std::int32_t size;
    WORD limit;
  };
  const Case cases[] = {{2048, 512}, {1000, 250}, {3, 0}, {4, 1}};
  for (const auto& c : cases) {
    com->SetBufLenReceive(c.size);
    com->PortOpen();
    EXPECT_EQ(api.LastDcb().XonLim, c.limit) << c.size;
    EXPECT_EQ(api.LastDcb().XoffLim, c.limit) << c.size;
    com->PortClose();
  }
  com->PortOpen();
  api.ClearCalls();
  com->SetBufLenReceive(1000);
  auto const calls = MainCalls();
  // Resizing an open queue takes two calls: the new sizes, then a DCB with limits to match.
  // Without the second call the limits would still belong to the old size, here 1 from a queue of
  // 4.
  ASSERT_EQ(Ops(calls), (std::vector<Op>{Op::SetupComm, Op::SetCommState}));
  EXPECT_EQ(calls[0].arg, 1000U);
  EXPECT_EQ(calls[0].arg2, 2048U);
  EXPECT_EQ(calls[1].dcb.XonLim, 250);
  EXPECT_EQ(platform::DcbFlags(calls[1].dcb), 0x2017U);
}

// Values wider than a DCB byte lose their upper part on the way: U+0111 is sent as 0x11, U+0213 as
// 0x13 and 0x107 data bits as 7.
TEST_F(CommXTest, SettingsReachAnOpenPortAtOnce) {
  com->PortOpen();
  com->SetXonChar(u'\u0111');
  // A DCB character is a plain char, which may be signed; the cast keeps the comparison on the
  // byte itself.
  EXPECT_EQ(static_cast<unsigned char>(api.LastDcb().XonChar), 0x11);
  com->SetXoffChar(u'\u0213');
  EXPECT_EQ(static_cast<unsigned char>(api.LastDcb().XoffChar), 0x13);
  com->SetCharSize(0x107);
  EXPECT_EQ(api.LastDcb().ByteSize, 7);
  com->SetParityBit(cpbEven);
  EXPECT_EQ(api.LastDcb().Parity, EVENPARITY);
  com->SetStopBit(csb1p5);
  EXPECT_EQ(api.LastDcb().StopBits, ONE5STOPBITS);
  com->SetBitRate(115200);
  EXPECT_EQ(api.LastDcb().BaudRate, 115200U);

  // Out-of-range enumerations are stored and sent nowhere.
  api.ClearCalls();
  com->SetParityBit(static_cast<TCommParityBits>(3));
  com->SetStopBit(static_cast<TCommStopBits>(3));
  EXPECT_TRUE(MainCalls().empty());
  EXPECT_EQ(static_cast<int>(com->ParityBit()), 3);

  com->SetTimeOutTrans(500);
  com->SetTimeOutReceive(40);
  auto const timeouts = MainCalls(Op::SetCommTimeouts);
  // Each time-out setter sends the whole structure, so the second call carries the 40 just set
  // together with the 500 from the call before.
  ASSERT_EQ(timeouts.size(), 2U);
  EXPECT_EQ(timeouts[1].timeouts.ReadIntervalTimeout, MAXDWORD);
  EXPECT_EQ(timeouts[1].timeouts.ReadTotalTimeoutConstant, 40U);
  EXPECT_EQ(timeouts[1].timeouts.WriteTotalTimeoutConstant, 500U);

  com->SetBufLenTrans(4096);
  auto const setups = MainCalls(Op::SetupComm);
  ASSERT_EQ(setups.size(), 1U);
  // SetupComm takes the receive size first and the transmit size second, so changing one repeats
  // the other unchanged.
  EXPECT_EQ(setups[0].arg, 2048U);
  EXPECT_EQ(setups[0].arg2, 4096U);
}

TEST_F(CommXTest, ModemLinesAndBreak) {
  com->PortOpen();
  struct Line {
    std::function<void()> set;
    DWORD function;
  };
  const Line lines[] = {
      {[&] { com->SetRtsSignal(true); }, SETRTS},
      {[&] { com->SetRtsSignal(false); }, CLRRTS},
      {[&] { com->SetDtrSignal(true); }, SETDTR},
      {[&] { com->SetDtrSignal(false); }, CLRDTR},
  };
  // One setter makes exactly one driver call on this thread, with no pause and no reading back of
  // the line.
  for (const auto& l : lines) {
    api.ClearCalls();
    l.set();
    auto const calls = MainCalls();
    ASSERT_EQ(calls.size(), 1U);
    EXPECT_EQ(calls[0].op, Op::EscapeCommFunction);
    EXPECT_EQ(calls[0].arg, l.function);
  }

  struct Status {
    DWORD word;
    bool cts, dsr, ring, rlsd;
  };
  // The four lines are the high bits of the status word: CTS 0x10, DSR 0x20, ring 0x40 and RLSD
  // 0x80. The low bits, as in 0x0F, must not switch anything on.
  const Status statuses[] = {
      {0x00, false, false, false, false}, {0x10, true, false, false, false},
      {0x20, false, true, false, false},  {0x40, false, false, true, false},
      {0x80, false, false, false, true},  {0xF0, true, true, true, true},
      {0x0F, false, false, false, false},
  };
  for (const auto& s : statuses) {
    api.SetModemStatus(s.word);
    EXPECT_EQ(com->IsCtsSignal(), s.cts) << s.word;
    EXPECT_EQ(com->IsDsrSignal(), s.dsr) << s.word;
    EXPECT_EQ(com->IsRingSignal(), s.ring) << s.word;
    EXPECT_EQ(com->IsRlsdSignal(), s.rlsd) << s.word;
  }
  // A status that cannot be read says no line is on.
  api.SetModemStatus(0xF0);
  api.AddFailure(Rule{Op::GetCommModemStatus, ERROR_GEN_FAILURE});
  EXPECT_FALSE(com->IsCtsSignal());
  EXPECT_FALSE(com->IsDsrSignal());
  EXPECT_FALSE(com->IsRingSignal());
  EXPECT_FALSE(com->IsRlsdSignal());

  api.ClearCalls();
  com->SendBreak();
  auto const calls = MainCalls();
  // The break is held by sleeping between the two calls on the calling thread, so SendBreak blocks
  // its caller for the 300 ms.
  ASSERT_EQ(Ops(calls), (std::vector<Op>{Op::SetCommBreak, Op::Sleep, Op::ClearCommBreak}));
  EXPECT_EQ(calls[1].arg, 300U);
}

}  // namespace
}  // namespace commx_test
