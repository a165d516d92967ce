// Reads, writes, line events, purges and close on a pty.
#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "DriverFixture.h"
#include "linux/Port.h"

namespace platform::test {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;

class PortIo : public DriverTest {
 protected:
  void SetUp() override {
    DriverTest::SetUp();
    port_ = OpenPort();
    ASSERT_NE(port_, INVALID_HANDLE_VALUE) << api_.GetLastError();
    ov_.hEvent = NewEvent();
  }

  // Starts a read of `n` bytes into buffer_: TRUE when it finished at once.
  BOOL StartRead(DWORD n) {
    buffer_.assign(n, '\0');
    count_ = 12345;
    return api_.ReadFile(port_, buffer_.data(), n, &count_, &ov_);
  }

  // A read that must pend, then finish successfully; what it read.
  std::string PendingRead(DWORD n) {
    EXPECT_FALSE(StartRead(n));
    EXPECT_EQ(api_.GetLastError(), ERROR_IO_PENDING);
    DWORD got = 0;
    EXPECT_TRUE(Finish(port_, ov_, got)) << api_.GetLastError();
    return buffer_.substr(0, got);
  }

  HANDLE port_ = INVALID_HANDLE_VALUE;
  OVERLAPPED ov_{};
  std::string buffer_;
  DWORD count_ = 0;
};

// The component's combination: interval MAXDWORD, multiplier 0, constant C.
TEST_F(PortIo, QueuedBytesAreReadAtOnce) {
  ASSERT_TRUE(pty_.WriteMaster("0123456789"));
  ASSERT_TRUE(WaitForQueued(port_, 10));
  ASSERT_TRUE(StartRead(4));
  EXPECT_EQ(count_, 4u);
  EXPECT_EQ(buffer_, "0123");
  DWORD n = 0;
  EXPECT_TRUE(api_.GetOverlappedResult(port_, &ov_, &n, FALSE));
  EXPECT_EQ(n, 4u);
  EXPECT_EQ(api_.WaitForSingleObject(ov_.hEvent, 0), WAIT_OBJECT_0);
  EXPECT_EQ(Stat(port_).cbInQue, 6u);
  // Later bytes join the queue behind them, also with nobody waiting.
  ASSERT_TRUE(pty_.WriteMaster("ABCDE"));
  ASSERT_TRUE(WaitForQueued(port_, 11));
  ASSERT_TRUE(StartRead(11));
  EXPECT_EQ(buffer_, "456789ABCDE");
}

TEST_F(PortIo, WhatIsQueuedEndsTheReadAtOnceElseTheTotalTimeOutDoes) {
  ASSERT_TRUE(SetTimeouts(port_, MAXDWORD, 0, 1000));
  ASSERT_TRUE(pty_.WriteMaster("abc"));
  ASSERT_TRUE(WaitForQueued(port_, 3));
  // Three bytes are there: they end the read at once, ten wanted or not.
  ASSERT_TRUE(StartRead(10));
  EXPECT_EQ(buffer_.substr(0, count_), "abc");
  // Nothing is there: the read waits for the whole count or the time-out,
  // not for the first byte.
  EXPECT_FALSE(StartRead(10));
  EXPECT_EQ(api_.GetLastError(), ERROR_IO_PENDING);
  ASSERT_TRUE(pty_.WriteMaster("d"));
  EXPECT_EQ(api_.WaitForSingleObject(ov_.hEvent, 300), WAIT_TIMEOUT) << "ended by the first byte";
  DWORD n = 0;
  EXPECT_TRUE(api_.GetOverlappedResult(port_, &ov_, &n, TRUE));
  EXPECT_EQ(buffer_.substr(0, n), "d");
  // Nothing at all comes: success with no bytes.
  EXPECT_EQ(PendingRead(10), "");
}

TEST_F(PortIo, ReadEndsAsSoonAsTheCountIsReached) {
  ASSERT_TRUE(SetTimeouts(port_, MAXDWORD, 0, 60000));
  EXPECT_FALSE(StartRead(5));
  ASSERT_EQ(api_.GetLastError(), ERROR_IO_PENDING);
  DWORD n = 0;
  EXPECT_FALSE(api_.GetOverlappedResult(port_, &ov_, &n, FALSE));
  EXPECT_EQ(api_.GetLastError(), ERROR_IO_INCOMPLETE);
  ASSERT_TRUE(pty_.WriteMaster("ab"));
  ASSERT_TRUE(pty_.WriteMaster("cdefg"));
  // Well before the minute is up.
  ASSERT_TRUE(Finish(port_, ov_, n));
  EXPECT_EQ(buffer_.substr(0, n), "abcde");
  EXPECT_EQ(count_, 0u) << "a pending read must not write its count later";
  ASSERT_TRUE(WaitForQueued(port_, 2));
}

TEST_F(PortIo, ImmediateReturnGivesWhatIsQueued) {
  ASSERT_TRUE(SetTimeouts(port_, MAXDWORD, 0, 0));
  ASSERT_TRUE(StartRead(10));
  EXPECT_EQ(count_, 0u);
  ASSERT_TRUE(pty_.WriteMaster("xyz"));
  ASSERT_TRUE(WaitForQueued(port_, 3));
  ASSERT_TRUE(StartRead(10));
  EXPECT_EQ(buffer_.substr(0, count_), "xyz");
}

TEST_F(PortIo, IntervalTimeOutEndsAReadAfterTheLastByte) {
  ASSERT_TRUE(SetTimeouts(port_, 50, 0, 0));
  EXPECT_FALSE(StartRead(10));
  ASSERT_TRUE(pty_.WriteMaster("abc"));
  DWORD n = 0;
  ASSERT_TRUE(Finish(port_, ov_, n));
  EXPECT_EQ(buffer_.substr(0, n), "abc");
}

TEST_F(PortIo, AllZeroTimeOutsWaitForTheWholeCount) {
  ASSERT_TRUE(SetTimeouts(port_, 0, 0, 0));
  EXPECT_FALSE(StartRead(6));
  ASSERT_TRUE(pty_.WriteMaster("abc"));
  EXPECT_EQ(api_.WaitForSingleObject(ov_.hEvent, 200), WAIT_TIMEOUT);
  ASSERT_TRUE(pty_.WriteMaster("def"));
  DWORD n = 0;
  ASSERT_TRUE(Finish(port_, ov_, n));
  EXPECT_EQ(buffer_.substr(0, n), "abcdef");
}

TEST_F(PortIo, EveryByteValueArrivesUnchanged) {
  std::string all;
  for (int i = 0; i < 256; ++i) {
    all.push_back(static_cast<char>(i));
  }
  all += "\xff\xff\xff\0\0\xff\0"s;  // what PARMRK marks look like must stay data
  ASSERT_TRUE(pty_.WriteMaster(all));
  ASSERT_TRUE(WaitForQueued(port_, static_cast<DWORD>(all.size())));
  ASSERT_TRUE(StartRead(static_cast<DWORD>(all.size())));
  EXPECT_EQ(buffer_, all);
  DWORD errors = 0;
  Stat(port_, &errors);
  EXPECT_EQ(errors, 0u);
}

TEST_F(PortIo, WritesReachTheDevice) {
  const std::string text = "\x55\x01\x01\x01relay\xff";
  DWORD n = 0;
  if (!api_.WriteFile(port_, text.data(), static_cast<DWORD>(text.size()), &n, &ov_)) {
    ASSERT_EQ(api_.GetLastError(), ERROR_IO_PENDING);
    ASSERT_TRUE(Finish(port_, ov_, n));
  }
  EXPECT_EQ(n, text.size());
  EXPECT_EQ(pty_.ReadMaster(text.size()), text);
}

// On a pseudo-terminal a written byte is already on the other side: a purge
// of the output (as every close makes) must not take it back. A relay's
// command written just before its port closes would otherwise vanish
// whenever the kernel is slow to hand it over.
TEST_F(PortIo, PurgeKeepsWhatAPseudoTerminalHasAlreadyTaken) {
  std::string sent;
  for (int i = 0; i < 200; ++i) {
    const std::string command = {'\xA0', '\x01', static_cast<char>(i % 2), '\xA1'};
    DWORD n = 0;
    if (!api_.WriteFile(port_, command.data(), 4, &n, &ov_)) {
      ASSERT_EQ(api_.GetLastError(), ERROR_IO_PENDING);
      ASSERT_TRUE(Finish(port_, ov_, n));
    }
    ASSERT_EQ(n, 4u);
    ASSERT_TRUE(api_.PurgeComm(port_, PURGE_TXABORT | PURGE_TXCLEAR));
    sent += command;
  }
  const std::string received = pty_.ReadMaster(sent.size());
  EXPECT_EQ(received.size(), sent.size());
  EXPECT_TRUE(received == sent) << "the commands arrived changed";
}

TEST_F(PortIo, EventsWhileNoWaitIsPendingCompleteTheNextWait) {
  ASSERT_TRUE(api_.SetCommMask(port_, EV_RXCHAR | EV_BREAK | EV_ERR));
  ASSERT_TRUE(pty_.WriteMaster("A"));
  ASSERT_TRUE(WaitForQueued(port_, 1));
  DWORD events = 0;
  ASSERT_TRUE(api_.WaitCommEvent(port_, &events, &ov_));
  EXPECT_EQ(events, EV_RXCHAR);

  // Reported once: the next wait pends until something new comes.
  EXPECT_FALSE(api_.WaitCommEvent(port_, &events, &ov_));
  ASSERT_EQ(api_.GetLastError(), ERROR_IO_PENDING);
  DWORD second = 0;
  OVERLAPPED other{};
  EXPECT_FALSE(api_.WaitCommEvent(port_, &second, &other));
  EXPECT_EQ(api_.GetLastError(), ERROR_INVALID_PARAMETER);
  ASSERT_TRUE(pty_.WriteMaster("B"));
  DWORD n = 0;
  ASSERT_TRUE(Finish(port_, ov_, n));
  EXPECT_EQ(events, EV_RXCHAR);
}

TEST_F(PortIo, SetCommMaskCompletesAPendingWaitWithNoEvent) {
  ASSERT_TRUE(api_.SetCommMask(port_, EV_RXCHAR | EV_BREAK | EV_ERR));
  DWORD events = 0xDEAD;
  EXPECT_FALSE(api_.WaitCommEvent(port_, &events, &ov_));
  ASSERT_EQ(api_.GetLastError(), ERROR_IO_PENDING);
  ASSERT_TRUE(api_.SetCommMask(port_, 0));
  DWORD n = 0;
  EXPECT_TRUE(Finish(port_, ov_, n));
  EXPECT_EQ(events, 0u);

  // Bytes that came with the mask off are not history for a later wait.
  ASSERT_TRUE(pty_.WriteMaster("x"));
  ASSERT_TRUE(WaitForQueued(port_, 1));
  ASSERT_TRUE(api_.SetCommMask(port_, EV_RXCHAR));
  EXPECT_FALSE(api_.WaitCommEvent(port_, &events, &ov_));
  EXPECT_EQ(api_.GetLastError(), ERROR_IO_PENDING);
  // Ended here: a wait still pending at the close writes its word.
  ASSERT_TRUE(api_.SetCommMask(port_, 0));
  EXPECT_TRUE(Finish(port_, ov_, n));
}

TEST_F(PortIo, PurgeAbortsAPendingRead) {
  ASSERT_TRUE(SetTimeouts(port_, 0, 0, 0));
  EXPECT_FALSE(StartRead(10));
  ASSERT_TRUE(pty_.WriteMaster("ab"));
  ASSERT_TRUE(api_.PurgeComm(port_, PURGE_RXABORT | PURGE_RXCLEAR));
  DWORD n = 0;
  EXPECT_FALSE(Finish(port_, ov_, n));
  EXPECT_EQ(api_.GetLastError(), ERROR_OPERATION_ABORTED);
  EXPECT_EQ(Stat(port_).cbInQue, 0u);

  // The port reads on afterwards.
  ASSERT_TRUE(pty_.WriteMaster("cd"));
  ASSERT_TRUE(WaitForQueued(port_, 2));
  ASSERT_TRUE(StartRead(2));
  EXPECT_EQ(buffer_, "cd");
}

TEST_F(PortIo, PurgeAbortsAWriteTheDeviceDoesNotTake) {
  // Nobody reads the master, so the pty fills and the write stays pending.
  const std::string big(1 << 20, 'w');
  DWORD n = 0;
  ASSERT_FALSE(api_.WriteFile(port_, big.data(), static_cast<DWORD>(big.size()), &n, &ov_));
  ASSERT_EQ(api_.GetLastError(), ERROR_IO_PENDING);
  std::this_thread::sleep_for(50ms);
  const DWORD outQueue = Stat(port_).cbOutQue;
  EXPECT_GT(outQueue, 0u);
  EXPECT_LE(outQueue, big.size());

  ASSERT_TRUE(api_.PurgeComm(port_, PURGE_TXABORT | PURGE_TXCLEAR));
  EXPECT_FALSE(Finish(port_, ov_, n));
  EXPECT_EQ(api_.GetLastError(), ERROR_OPERATION_ABORTED);
  EXPECT_LT(n, big.size());
  EXPECT_EQ(Stat(port_).cbOutQue, 0u);

  pty_.DrainMaster(50ms);
  const std::string after = "after";
  if (!api_.WriteFile(port_, after.data(), 5, &n, &ov_)) {
    ASSERT_EQ(api_.GetLastError(), ERROR_IO_PENDING);
    ASSERT_TRUE(Finish(port_, ov_, n));
  }
  EXPECT_EQ(pty_.ReadMaster(5), after);
}

TEST_F(PortIo, WriteTimeOutEndsTheWriteShortButSuccessful) {
  ASSERT_TRUE(SetTimeouts(port_, MAXDWORD, 0, 0, 200));
  const std::string big(1 << 20, 'w');
  DWORD n = 0;
  ASSERT_FALSE(api_.WriteFile(port_, big.data(), static_cast<DWORD>(big.size()), &n, &ov_));
  ASSERT_EQ(api_.GetLastError(), ERROR_IO_PENDING);
  EXPECT_TRUE(Finish(port_, ov_, n));
  EXPECT_GT(n, 0u);
  EXPECT_LT(n, big.size());
}

// A UART's output queue, which a pseudo-terminal lacks: the kernel "holds"
// this many bytes for the line until the test lets them go.
std::atomic<int> heldForTheLine{0};
int HeldForTheLine(int /*fd*/) { return heldForTheLine.load(); }

class HeldOutput : public PortIo {
 protected:
  void SetUp() override {
    PortIo::SetUp();
    linux_os::Port::SetOutputProbe(&HeldForTheLine);
  }
  void TearDown() override {
    linux_os::Port::SetOutputProbe(nullptr);
    heldForTheLine = 0;
    PortIo::TearDown();
  }
};

TEST_F(HeldOutput, AWriteEndsOnlyOnceItsBytesHaveLeftTheKernel) {
  ASSERT_TRUE(api_.SetCommMask(port_, EV_TXEMPTY));
  heldForTheLine = 4;
  DWORD n = 0;
  ASSERT_FALSE(api_.WriteFile(port_, "abcd", 4, &n, &ov_));
  ASSERT_EQ(api_.GetLastError(), ERROR_IO_PENDING);
  EXPECT_EQ(pty_.ReadMaster(4), "abcd") << "the kernel had them";
  EXPECT_EQ(api_.WaitForSingleObject(ov_.hEvent, 300), WAIT_TIMEOUT) << "done while still queued";
  EXPECT_EQ(Stat(port_).cbOutQue, 4u);

  heldForTheLine = 1;  // the line takes them a few at a time
  EXPECT_EQ(api_.WaitForSingleObject(ov_.hEvent, 200), WAIT_TIMEOUT);
  heldForTheLine = 0;
  ASSERT_TRUE(Finish(port_, ov_, n));
  EXPECT_EQ(n, 4u);
  // And the output is empty: the line event says so.
  DWORD events = 0;
  OVERLAPPED wait{};
  wait.hEvent = NewEvent();
  ASSERT_TRUE(api_.WaitCommEvent(port_, &events, &wait));
  EXPECT_EQ(events, static_cast<DWORD>(EV_TXEMPTY));
}

TEST_F(HeldOutput, AWriteTimeOutCountsOnlyWhatLeft) {
  ASSERT_TRUE(SetTimeouts(port_, MAXDWORD, 0, 0, 200));
  heldForTheLine = 3;  // of four, one left; the line is stuck
  DWORD n = 0;
  ASSERT_FALSE(api_.WriteFile(port_, "abcd", 4, &n, &ov_));
  ASSERT_EQ(api_.GetLastError(), ERROR_IO_PENDING);
  ASSERT_TRUE(Finish(port_, ov_, n));
  EXPECT_EQ(n, 1u);
}

TEST_F(PortIo, CloseAbortsWhatIsPendingAndStopsTheThread) {
  ASSERT_TRUE(SetTimeouts(port_, 0, 0, 0));
  ASSERT_TRUE(api_.SetCommMask(port_, EV_RXCHAR));
  EXPECT_FALSE(StartRead(10));
  OVERLAPPED waitOv{};
  waitOv.hEvent = NewEvent();
  DWORD events = 0xDEAD;
  EXPECT_FALSE(api_.WaitCommEvent(port_, &events, &waitOv));
  ASSERT_GE(ThreadSwitches(kIoThread), 0);

  Close(port_);
  for (OVERLAPPED* ov : {&ov_, &waitOv}) {
    EXPECT_EQ(api_.WaitForSingleObject(ov->hEvent, 0), WAIT_OBJECT_0);
    EXPECT_EQ(ov->Internal, ERROR_OPERATION_ABORTED);
  }
  EXPECT_EQ(events, 0u);
  EXPECT_EQ(ThreadSwitches(kIoThread), -1) << "the I/O thread outlived CloseHandle";
  // Bytes for the aborted read go nowhere.
  ASSERT_TRUE(pty_.WriteMaster("late"));
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(buffer_, std::string(10, '\0'));
}

TEST_F(PortIo, CloseReleasesAThreadWaitingForTheResult) {
  ASSERT_TRUE(SetTimeouts(port_, 0, 0, 0));
  EXPECT_FALSE(StartRead(10));
  BOOL result = TRUE;
  DWORD error = 0;
  std::thread waiter([&] {
    DWORD n = 0;
    result = api_.GetOverlappedResult(port_, &ov_, &n, TRUE);
    error = api_.GetLastError();
  });
  std::this_thread::sleep_for(50ms);
  Close(port_);
  waiter.join();
  EXPECT_FALSE(result);
  // Aborted if it was already waiting, an invalid handle if it came too late.
  EXPECT_TRUE(error == ERROR_OPERATION_ABORTED || error == ERROR_INVALID_HANDLE) << error;
}

TEST_F(PortIo, AnIdlePortDoesNotWakeUp) {
  ASSERT_TRUE(api_.SetCommMask(port_, EV_RXCHAR | EV_BREAK | EV_ERR));
  DWORD events = 0;
  EXPECT_FALSE(api_.WaitCommEvent(port_, &events, &ov_));
  std::this_thread::sleep_for(50ms);
  const std::int64_t before = ThreadSwitches(kIoThread);
  ASSERT_GE(before, 0);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(ThreadSwitches(kIoThread), before);

  // Still awake for real work.
  ASSERT_TRUE(pty_.WriteMaster("x"));
  DWORD n = 0;
  EXPECT_TRUE(Finish(port_, ov_, n));
  EXPECT_EQ(events, EV_RXCHAR);
}

// The round of an event-driven reader (wait, read what came, wait again)
// that waits for its wait's event: that thread reads the tty itself, and the
// I/O thread does not wake at all, not even for the bytes.
TEST_F(PortIo, AWaiterServesThePortWhileTheIoThreadSleeps) {
  ASSERT_TRUE(api_.SetCommMask(port_, EV_RXCHAR | EV_BREAK | EV_ERR));
  DWORD events = 0;
  // One round: a wait, its waiter, and bytes that come while it waits.
  const auto round = [&](const char* bytes) {
    EXPECT_FALSE(api_.WaitCommEvent(port_, &events, &ov_));
    ASSERT_EQ(api_.GetLastError(), ERROR_IO_PENDING);
    std::thread sender([&] {
      std::this_thread::sleep_for(50ms);
      EXPECT_TRUE(pty_.WriteMaster(bytes));
    });
    DWORD n = 0;
    EXPECT_TRUE(Finish(port_, ov_, n));
    sender.join();
    EXPECT_EQ(events, EV_RXCHAR);
  };
  // The first served wait takes the input over from the I/O thread, which
  // may wake once more for it; on a busy machine that can take a while.
  round("x");
  std::int64_t before = -1;
  for (int i = 0; i < 20; ++i) {
    const std::int64_t seen = ThreadSwitches(kIoThread);
    std::this_thread::sleep_for(100ms);
    if (ThreadSwitches(kIoThread) == seen) {
      before = seen;
      break;
    }
  }
  ASSERT_GE(before, 0) << "the I/O thread never settled";
  std::string expected = "x";
  for (const char* next : {"y", "z"}) {
    ASSERT_TRUE(StartRead(1));
    EXPECT_EQ(buffer_, expected);
    round(next);
    expected = next;
  }
  EXPECT_EQ(ThreadSwitches(kIoThread), before);
}

// As on Windows, a wait ends when bytes come whether or not anyone waits for
// its event or asks for its result: the I/O thread takes the input back.
TEST_F(PortIo, AWaitNobodyServesStillEnds) {
  ASSERT_TRUE(api_.SetCommMask(port_, EV_RXCHAR));
  DWORD events = 0;
  EXPECT_FALSE(api_.WaitCommEvent(port_, &events, &ov_));
  ASSERT_TRUE(pty_.WriteMaster("x"));
  DWORD n = 0;
  ASSERT_TRUE(Finish(port_, ov_, n));  // served: the next waits are left to their waiters
  ASSERT_TRUE(StartRead(1));

  EXPECT_FALSE(api_.WaitCommEvent(port_, &events, &ov_));
  ASSERT_EQ(api_.GetLastError(), ERROR_IO_PENDING);
  ASSERT_TRUE(pty_.WriteMaster("y"));
  std::this_thread::sleep_for(1s);
  // A zero wait only looks at the event: it serves nothing.
  EXPECT_EQ(api_.WaitForSingleObject(ov_.hEvent, 0), WAIT_OBJECT_0);
  EXPECT_EQ(ov_.Internal, ERROR_SUCCESS);
  EXPECT_EQ(events, EV_RXCHAR);
}

TEST_F(PortIo, AServedWaitEndsWhenItsEventIsSetOrThePortCloses) {
  ASSERT_TRUE(api_.SetCommMask(port_, EV_RXCHAR));
  DWORD events = 0xDEAD;
  EXPECT_FALSE(api_.WaitCommEvent(port_, &events, &ov_));
  std::thread setter([&] {
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(api_.SetEvent(ov_.hEvent));
  });
  EXPECT_EQ(api_.WaitForSingleObject(ov_.hEvent, 5000), WAIT_OBJECT_0);
  setter.join();
  EXPECT_EQ(ov_.Internal, STATUS_PENDING);  // only the event was set

  ASSERT_TRUE(api_.ResetEvent(ov_.hEvent));
  std::thread closer([&] {
    std::this_thread::sleep_for(50ms);
    Close(port_);
  });
  EXPECT_EQ(api_.WaitForSingleObject(ov_.hEvent, 5000), WAIT_OBJECT_0);
  closer.join();
  EXPECT_EQ(ov_.Internal, ERROR_OPERATION_ABORTED);
  EXPECT_EQ(events, 0u);
}

TEST_F(PortIo, ModemLinesOfAPtyFailAndSayWhy) {
  DWORD status = 0xDEAD;
  EXPECT_FALSE(api_.GetCommModemStatus(port_, &status));
  EXPECT_EQ(api_.GetLastError(), ERROR_NOT_SUPPORTED);
  for (DWORD f : {SETRTS, CLRRTS, SETDTR, CLRDTR}) {
    EXPECT_FALSE(api_.EscapeCommFunction(port_, f)) << f;
    EXPECT_EQ(api_.GetLastError(), ERROR_NOT_SUPPORTED) << f;
  }
  // The kernel accepts a break on a pty and does nothing; either way the
  // port carries on.
  if (!api_.SetCommBreak(port_)) {
    EXPECT_NE(api_.GetLastError(), ERROR_SUCCESS);
  }
  api_.ClearCommBreak(port_);
  ASSERT_TRUE(pty_.WriteMaster("ok"));
  EXPECT_TRUE(WaitForQueued(port_, 2));
}

}  // namespace
}  // namespace platform::test
