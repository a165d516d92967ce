// The cases of the serial contract. Each states one promise of Windows'
// serial driver as its documentation gives it; times are generous, so that
// "not yet" and "at last" hold on a loaded machine.
#include <algorithm>
#include <string>
#include <thread>

#include "SerialContract.h"

namespace contract {

namespace {

constexpr Ms kSoon{5000};  // long enough for anything that must end
// It has to outlast the 50 ms interval time-out used below, yet stay well under the 2000 ms total
// that another case expects to be still running.
constexpr Ms kStill{300};  // long enough to show that something did not end

}  // namespace

// --- the fixture ---------------------------------------------------------------

void SerialContract::SetUp() {
  // An ASSERT that fails here ends SetUp, and the case's body is then not run. Each case gets its
  // own line, with the port already open and ov_ ready for one operation at a time.
  line_ = GetParam().make();
  ASSERT_NE(line_, nullptr);
  port_ = Open(line_->Path());
  ASSERT_NE(port_, INVALID_HANDLE_VALUE) << Api().GetLastError();
  ov_.hEvent = NewEvent();
}

void SerialContract::TearDown() {
  // Closes whatever the case left open, also when an ASSERT ended it early. line_ is still alive
  // at this point, which the calls through Api() need.
  for (HANDLE handle : handles_) {
    Api().CloseHandle(handle);
  }
  handles_.clear();
}

HANDLE SerialContract::Open(const std::u16string& path) {
  // Copied into WCHARs with a zero at the end, since CreateFileW takes a terminated string and the
  // path is a string of char16_t.
  std::vector<WCHAR> text(path.begin(), path.end());
  text.push_back(0);
  // The share mode of 0 asks for exclusive use, and FILE_FLAG_OVERLAPPED lets reads, writes and
  // event waits pend instead of blocking the call.
  HANDLE const handle = Api().CreateFileW(text.data(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                          OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
  // A refused open leaves nothing to close, so TearDown must not find it in the list.
  if (handle != INVALID_HANDLE_VALUE) {
    handles_.push_back(handle);
  }
  return handle;
}

HANDLE SerialContract::NewEvent() {
  // Manual reset and unsignalled at first: a wait that succeeds leaves the event set, so it can be
  // looked at again until the next operation resets it.
  HANDLE const event = Api().CreateEventW(nullptr, TRUE, FALSE, nullptr);
  handles_.push_back(event);
  return event;
}

void SerialContract::Close(HANDLE handle) {
  // Taken off the list before it is closed, or TearDown would close the same handle a second time.
  handles_.erase(std::remove(handles_.begin(), handles_.end(), handle), handles_.end());
  EXPECT_TRUE(Api().CloseHandle(handle));
}

bool SerialContract::SetTimeouts(DWORD interval, DWORD multiplier, DWORD constant,
                                 DWORD writeMultiplier, DWORD writeConstant) {
  // The order is interval, read multiplier, read constant, write multiplier, write constant. A
  // total time-out is the multiplier times the bytes asked for, plus the constant, in
  // milliseconds.
  COMMTIMEOUTS timeouts{interval, multiplier, constant, writeMultiplier, writeConstant};
  return Api().SetCommTimeouts(port_, &timeouts) != FALSE;
}

COMSTAT SerialContract::Stat(DWORD* errors) {
  COMSTAT stat{};
  DWORD ignored = 0;
  // ClearCommError also clears the error flags it reports, so a call without `errors` drops them.
  EXPECT_TRUE(Api().ClearCommError(port_, errors != nullptr ? errors : &ignored, &stat));
  return stat;
}

// Polls every 2 ms for at most kSoon. Cases call it after Send so that the bytes are in the port's
// queue before a read starts; otherwise whether that read pends would depend on timing.
bool SerialContract::WaitQueued(DWORD n) {
  auto const deadline = std::chrono::steady_clock::now() + kSoon;
  while (std::chrono::steady_clock::now() < deadline) {
    if (Stat().cbInQue >= n) {
      return true;
    }
    std::this_thread::sleep_for(Ms(2));
  }
  return false;
}

BOOL SerialContract::StartRead(DWORD n) {
  // The buffer is given its full size before the read starts and must not be resized while it
  // pends, as the bytes are written straight into it. A second StartRead therefore has to wait for
  // the first to end.
  buffer_.assign(n, '\0');
  count_ = 0;
  return Api().ReadFile(port_, buffer_.data(), n, &count_, &ov_);
}

bool SerialContract::Ended(OVERLAPPED& ov, Ms patience) {
  // Watches only the event, so it says that the operation ended, not whether it succeeded; Result
  // tells that.
  return Api().WaitForSingleObject(ov.hEvent, static_cast<DWORD>(patience.count())) ==
         WAIT_OBJECT_0;
}

BOOL SerialContract::Result(OVERLAPPED& ov, DWORD& count) {
  count = 0;
  // Does not wait: for an operation still pending it answers FALSE with ERROR_IO_INCOMPLETE, so
  // cases call Ended first.
  return Api().GetOverlappedResult(port_, &ov, &count, FALSE);
}

namespace {

// A call that must pend: it answers FALSE with ERROR_IO_PENDING.
#define EXPECT_PENDING(call)                           \
  do {                                                 \
    EXPECT_FALSE(call);                                \
    EXPECT_EQ(Api().GetLastError(), ERROR_IO_PENDING); \
  } while (0)

}  // namespace

// --- opening and settings --------------------------------------------------------

TEST_P(SerialContract, OpensExclusivelyAndOnlyAPortThatIsThere) {
  // SetUp already holds the port, so a second open of the same path must be denied, with a
  // different error from that of a port that does not exist.
  EXPECT_EQ(Open(line_->Path()), INVALID_HANDLE_VALUE);
  EXPECT_EQ(Api().GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(Open(line_->MissingPath()), INVALID_HANDLE_VALUE);
  EXPECT_EQ(Api().GetLastError(), ERROR_FILE_NOT_FOUND);
  Close(port_);
  port_ = Open(line_->Path());
  EXPECT_NE(port_, INVALID_HANDLE_VALUE) << "closed, it opens again";
}

TEST_P(SerialContract, KeepsTheQueueSizesStateAndTimeOutsItIsGiven) {
  EXPECT_TRUE(Api().SetupComm(port_, 4096, 2048));
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  // The state is read first and changed in four fields, so that the others go back as the port
  // gave them.
  ASSERT_TRUE(Api().GetCommState(port_, &dcb));
  dcb.BaudRate = 19200;
  dcb.ByteSize = 8;
  dcb.Parity = NOPARITY;
  dcb.StopBits = ONESTOPBIT;
  ASSERT_TRUE(Api().SetCommState(port_, &dcb)) << Api().GetLastError();
  // A fresh, zeroed DCB, so the values compared below can only have come from the port.
  DCB back{};
  back.DCBlength = sizeof back;
  ASSERT_TRUE(Api().GetCommState(port_, &back));
  EXPECT_EQ(back.BaudRate, 19200u);
  EXPECT_EQ(back.ByteSize, 8);
  EXPECT_EQ(back.Parity, NOPARITY);
  EXPECT_EQ(back.StopBits, ONESTOPBIT);

  COMMTIMEOUTS timeouts{MAXDWORD, 0, 3000, 2, 3000};
  ASSERT_TRUE(Api().SetCommTimeouts(port_, &timeouts));
  COMMTIMEOUTS read{};
  ASSERT_TRUE(Api().GetCommTimeouts(port_, &read));
  EXPECT_EQ(read.ReadIntervalTimeout, MAXDWORD);
  EXPECT_EQ(read.ReadTotalTimeoutMultiplier, 0u);
  EXPECT_EQ(read.ReadTotalTimeoutConstant, 3000u);
  EXPECT_EQ(read.WriteTotalTimeoutMultiplier, 2u);
  EXPECT_EQ(read.WriteTotalTimeoutConstant, 3000u);
}

// --- reading under each kind of time-out ----------------------------------------------

TEST_P(SerialContract, AllZeroTimeOutsWaitForTheWholeCount) {
  // With every time-out at zero nothing but the full count ends a read: three of five bytes leave
  // it pending, and the last two complete it.
  ASSERT_TRUE(SetTimeouts(0, 0, 0));
  Far().Send("abc");
  ASSERT_TRUE(WaitQueued(3));
  EXPECT_PENDING(StartRead(5));
  EXPECT_FALSE(Ended(ov_, kStill)) << "three of five bytes ended the read";
  Far().Send("de");
  ASSERT_TRUE(Ended(ov_, kSoon));
  DWORD n = 0;
  EXPECT_TRUE(Result(ov_, n));
  EXPECT_EQ(Read(n), "abcde");
  EXPECT_EQ(count_, 0u) << "a read that pended wrote its count at the start";
}

TEST_P(SerialContract, IntervalMaxAloneReturnsAtOnceWithWhatIsThere) {
  // This setting makes a read a plain look into the queue. It ends within the call even with
  // nothing there, so the count comes from count_ and no result is fetched.
  ASSERT_TRUE(SetTimeouts(MAXDWORD, 0, 0));
  ASSERT_TRUE(StartRead(10));
  EXPECT_EQ(count_, 0u);
  Far().Send("xyz");
  ASSERT_TRUE(WaitQueued(3));
  ASSERT_TRUE(StartRead(10));
  EXPECT_EQ(Read(count_), "xyz");
}

TEST_P(SerialContract, IntervalMaxWithATotalReturnsWhatIsQueuedElseWaitsTheTotal) {
  // The total is 0 * 10 + 2000 ms. It matters only when the queue is empty at the start; the first
  // read finds three bytes and ends without it.
  ASSERT_TRUE(SetTimeouts(MAXDWORD, 0, 2000));
  Far().Send("abc");
  ASSERT_TRUE(WaitQueued(3));
  ASSERT_TRUE(StartRead(10)) << "what was there did not end the read at once";
  EXPECT_EQ(Read(count_), "abc");
  // Nothing there: the read waits for the count or the total, not for the
  // first byte.
  EXPECT_PENDING(StartRead(10));
  // One byte of ten does not complete the read, so it is still pending after 300 ms and ends with
  // that byte at the 2000 ms total.
  Far().Send("d");
  EXPECT_FALSE(Ended(ov_, kStill)) << "the first byte ended the read";
  ASSERT_TRUE(Ended(ov_, kSoon));
  DWORD n = 0;
  EXPECT_TRUE(Result(ov_, n));
  EXPECT_EQ(Read(n), "d");
}

TEST_P(SerialContract, IntervalAndMultiplierMaxReturnOnTheFirstByteOrAtTheTotal) {
  // The total of 10 s is longer than kSoon on purpose: if the first byte did not end the read, the
  // wait for it would give up at 5 s and the case would fail.
  ASSERT_TRUE(SetTimeouts(MAXDWORD, MAXDWORD, 10000));
  EXPECT_PENDING(StartRead(10));
  Far().Send("q");
  ASSERT_TRUE(Ended(ov_, kSoon)) << "the first byte did not end the read";
  DWORD n = 0;
  EXPECT_TRUE(Result(ov_, n));
  EXPECT_EQ(Read(n), "q");
  // Nothing at all: success with nothing, at the total time-out.
  ASSERT_TRUE(SetTimeouts(MAXDWORD, MAXDWORD, 200));
  // The total is now 200 ms and nothing is sent, so the time-out alone ends this read.
  EXPECT_PENDING(StartRead(10));
  ASSERT_TRUE(Ended(ov_, kSoon));
  EXPECT_TRUE(Result(ov_, n));
  EXPECT_EQ(n, 0u);
}

TEST_P(SerialContract, AnIntervalTimeOutEndsAReadAfterTheLastByte) {
  // The 50 ms count from a received byte, not from the start of the read. The silent 300 ms that
  // follow are six intervals long and must not end it.
  ASSERT_TRUE(SetTimeouts(50, 0, 0));
  EXPECT_PENDING(StartRead(10));
  EXPECT_FALSE(Ended(ov_, kStill)) << "the interval ran before the first byte";
  Far().Send("abc");
  ASSERT_TRUE(Ended(ov_, kSoon));
  DWORD n = 0;
  EXPECT_TRUE(Result(ov_, n));
  EXPECT_EQ(Read(n), "abc");
}

TEST_P(SerialContract, ATotalTimeOutEndsAReadWithWhatCame) {
  // The total runs from the start of the read, whatever arrives: two of ten bytes come, and the
  // read ends with those two after 600 ms.
  ASSERT_TRUE(SetTimeouts(0, 0, 600));
  EXPECT_PENDING(StartRead(10));
  Far().Send("ab");
  ASSERT_TRUE(Ended(ov_, kSoon));
  DWORD n = 0;
  EXPECT_TRUE(Result(ov_, n)) << "a time-out is no failure";
  EXPECT_EQ(Read(n), "ab");
}

TEST_P(SerialContract, WaitingForTheResultBlocksUntilTheReadEnds) {
  ASSERT_TRUE(SetTimeouts(0, 0, 0));
  EXPECT_PENDING(StartRead(4));
  DWORD n = 0;
  // Asked without waiting, a pending read has no result yet. The same call with TRUE further down
  // blocks instead, until the thread has sent the four bytes.
  EXPECT_FALSE(Api().GetOverlappedResult(port_, &ov_, &n, FALSE));
  EXPECT_EQ(Api().GetLastError(), ERROR_IO_INCOMPLETE);
  std::thread device([this] {
    std::this_thread::sleep_for(Ms(100));
    Far().Send("wxyz");
  });
  EXPECT_TRUE(Api().GetOverlappedResult(port_, &ov_, &n, TRUE));
  // Joined before the case goes on, since the thread uses the fixture's device.
  device.join();
  EXPECT_EQ(Read(n), "wxyz");
}

TEST_P(SerialContract, EveryOverlappedStartResetsItsEvent) {
  ASSERT_TRUE(SetTimeouts(0, 0, 0));
  // The event is set by hand, as if left over from an earlier operation. If the start did not
  // reset it, a wait would report the new read as ended while it still pends. The event wait and
  // the write below are tried in the same way.
  ASSERT_TRUE(Api().SetEvent(ov_.hEvent));
  EXPECT_PENDING(StartRead(4));
  EXPECT_EQ(Api().WaitForSingleObject(ov_.hEvent, 0), static_cast<DWORD>(WAIT_TIMEOUT));

  OVERLAPPED wait{};
  wait.hEvent = NewEvent();
  ASSERT_TRUE(Api().SetEvent(wait.hEvent));
  // Nothing in this case sends a break, so the wait has no reason to end by itself.
  ASSERT_TRUE(Api().SetCommMask(port_, EV_BREAK));
  DWORD events = 0;
  EXPECT_PENDING(Api().WaitCommEvent(port_, &events, &wait));
  EXPECT_EQ(Api().WaitForSingleObject(wait.hEvent, 0), static_cast<DWORD>(WAIT_TIMEOUT));

  OVERLAPPED write{};
  write.hEvent = NewEvent();
  ASSERT_TRUE(Api().SetEvent(write.hEvent));
  // The device must be stalled and the write larger than its buffers, or the write could finish at
  // once and set the event again.
  Far().Stall();
  std::string const backlog(line_->BacklogBytes(), 'w');
  DWORD n = 0;
  EXPECT_PENDING(
      Api().WriteFile(port_, backlog.data(), static_cast<DWORD>(backlog.size()), &n, &write));
  EXPECT_EQ(Api().WaitForSingleObject(write.hEvent, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  // The read, the event wait and the write are all still pending, and the last two use locals of
  // this case. The purge aborts the read and the write; the mask of 0 ends the wait.
  EXPECT_TRUE(Api().PurgeComm(port_, PURGE_RXABORT | PURGE_TXABORT | PURGE_TXCLEAR));
  EXPECT_TRUE(Api().SetCommMask(port_, 0));
}

// --- writing -------------------------------------------------------------------

TEST_P(SerialContract, AWriteIsDoneWhenTheDeviceHasItsBytes) {
  // The length is given because the bytes are binary: four, then six of text, then 0xFF make 11.
  // They include values above 0x7F and control characters, which have to arrive unchanged.
  std::string const bytes("\xA0\x01\x01\xA2 relay\xFF", 11);
  OVERLAPPED write{};
  write.hEvent = NewEvent();
  DWORD n = 0;
  // The write may finish within the call or pend; the promise covers both, and n holds the count
  // either way.
  if (!Api().WriteFile(port_, bytes.data(), static_cast<DWORD>(bytes.size()), &n, &write)) {
    ASSERT_EQ(Api().GetLastError(), ERROR_IO_PENDING);
    ASSERT_TRUE(Ended(write, kSoon));
    ASSERT_TRUE(Result(write, n));
  }
  EXPECT_EQ(n, bytes.size());
  // The patience is short because the bytes should already be there once the write is reported
  // done.
  EXPECT_EQ(Far().Receive(bytes.size(), Ms(100)), bytes) << "done before the device had them";
}

TEST_P(SerialContract, AStalledDeviceEndsAWriteShortAtItsTotalTimeOut) {
  // The last two values are for writing: 0 per byte plus 300 ms, so the limit does not grow with
  // the size of the backlog.
  ASSERT_TRUE(SetTimeouts(MAXDWORD, 0, 0, 0, 300));
  Far().Stall();
  std::string const backlog(line_->BacklogBytes(), 'w');
  DWORD n = 0;
  EXPECT_PENDING(
      Api().WriteFile(port_, backlog.data(), static_cast<DWORD>(backlog.size()), &n, &ov_));
  EXPECT_GT(Stat().cbOutQue, 0u) << "a write held up counts in the output queue";
  ASSERT_TRUE(Ended(ov_, kSoon)) << "the write time-out never ran";
  EXPECT_TRUE(Result(ov_, n)) << "a time-out is no failure";
  // The count is how much went out before the time ran out, and it must fall short of the whole.
  EXPECT_LT(n, backlog.size());
}

TEST_P(SerialContract, TheOutputRunningEmptyIsALineEvent) {
  // The mask is set before the write, so that the queue running empty is noted even if it happens
  // before anyone waits for it.
  ASSERT_TRUE(Api().SetCommMask(port_, EV_TXEMPTY));
  OVERLAPPED write{};
  write.hEvent = NewEvent();
  DWORD n = 0;
  if (!Api().WriteFile(port_, "ab", 2, &n, &write)) {
    ASSERT_EQ(Api().GetLastError(), ERROR_IO_PENDING);
    ASSERT_TRUE(Ended(write, kSoon));
  }
  DWORD events = 0;
  // The event may have come already or may still be on its way, so the wait may end at once or
  // pend. Both must give EV_TXEMPTY alone.
  if (!Api().WaitCommEvent(port_, &events, &ov_)) {
    ASSERT_EQ(Api().GetLastError(), ERROR_IO_PENDING);
    ASSERT_TRUE(Ended(ov_, kSoon));
    ASSERT_TRUE(Result(ov_, n));
  }
  EXPECT_EQ(events, static_cast<DWORD>(EV_TXEMPTY));
  EXPECT_EQ(Far().Receive(2, Ms(100)), "ab");
}

// --- line events -----------------------------------------------------------------

TEST_P(SerialContract, WhatHappenedBetweenWaitsEndsTheNextWaitAtOnce) {
  // The byte arrives after the mask is set but before the wait starts. WaitQueued makes sure of
  // that order, so the event has to be remembered for the next wait.
  ASSERT_TRUE(Api().SetCommMask(port_, EV_RXCHAR));
  Far().Send("a");
  ASSERT_TRUE(WaitQueued(1));
  DWORD events = 0;
  if (!Api().WaitCommEvent(port_, &events, &ov_)) {
    ASSERT_EQ(Api().GetLastError(), ERROR_IO_PENDING);
    ASSERT_TRUE(Ended(ov_, Ms(1000))) << "the event before the wait was lost";
    DWORD n = 0;
    ASSERT_TRUE(Result(ov_, n));
  }
  EXPECT_EQ(events, static_cast<DWORD>(EV_RXCHAR));
}

TEST_P(SerialContract, APendingWaitEndsWhenBytesComeAndTransfersItsEventWord) {
  ASSERT_TRUE(Api().SetCommMask(port_, EV_RXCHAR));
  DWORD events = 0;
  // The event word is written to `events` when the wait ends, not when it starts, so the variable
  // must live until then.
  EXPECT_PENDING(Api().WaitCommEvent(port_, &events, &ov_));
  EXPECT_FALSE(Ended(ov_, kStill));
  Far().Send("b");
  ASSERT_TRUE(Ended(ov_, kSoon));
  DWORD n = 0;
  EXPECT_TRUE(Result(ov_, n));
  EXPECT_EQ(events, static_cast<DWORD>(EV_RXCHAR));
  // The output buffer holds one ULONG, the event word.
  EXPECT_EQ(n, sizeof(DWORD));
}

TEST_P(SerialContract, ANewMaskEndsAPendingWaitWithNoEvent) {
  ASSERT_TRUE(Api().SetCommMask(port_, EV_RXCHAR));
  // Starts as a value that is not zero, so the zero expected at the end shows that the word was
  // really written.
  DWORD events = 0xFFFF;
  EXPECT_PENDING(Api().WaitCommEvent(port_, &events, &ov_));
  // The new mask still contains EV_RXCHAR, yet the old wait ends all the same: any SetCommMask
  // ends it, successfully and with an empty event word.
  ASSERT_TRUE(Api().SetCommMask(port_, EV_RXCHAR | EV_ERR));
  ASSERT_TRUE(Ended(ov_, kSoon));
  DWORD n = 0;
  EXPECT_TRUE(Result(ov_, n));
  EXPECT_EQ(events, 0u);
}

TEST_P(SerialContract, AWaitWithoutAMaskIsRefused) {
  // With no event chosen a wait could never end, so it must fail at once instead of pending.
  ASSERT_TRUE(Api().SetCommMask(port_, 0));
  DWORD events = 0;
  EXPECT_FALSE(Api().WaitCommEvent(port_, &events, &ov_));
  EXPECT_EQ(Api().GetLastError(), ERROR_INVALID_PARAMETER);
}

// --- purging and the queues ---------------------------------------------------------

TEST_P(SerialContract, PurgeAbortsAPendingReadAndClearsWhatIsQueued) {
  // No time-out can end this read and no bytes are sent, so only the purge can be what ended it.
  ASSERT_TRUE(SetTimeouts(0, 0, 0));
  EXPECT_PENDING(StartRead(10));
  ASSERT_TRUE(Api().PurgeComm(port_, PURGE_RXABORT | PURGE_RXCLEAR));
  ASSERT_TRUE(Ended(ov_, kSoon));
  DWORD n = 0;
  // An aborted read still signals its event; the failure shows only when the result is fetched.
  EXPECT_FALSE(Result(ov_, n));
  EXPECT_EQ(Api().GetLastError(), ERROR_OPERATION_ABORTED);

  Far().Send("abc");
  ASSERT_TRUE(WaitQueued(3));
  // Without PURGE_RXABORT this only empties the queue. The read further down must then give "de"
  // and nothing of the "abc" thrown away here.
  ASSERT_TRUE(Api().PurgeComm(port_, PURGE_RXCLEAR));
  EXPECT_EQ(Stat().cbInQue, 0u);
  // And the port reads on.
  Far().Send("de");
  ASSERT_TRUE(WaitQueued(2));
  ASSERT_TRUE(StartRead(2));
  EXPECT_EQ(Read(count_), "de");
}

TEST_P(SerialContract, PurgeAbortsAWriteTheDeviceDoesNotTake) {
  Far().Stall();
  std::string const backlog(line_->BacklogBytes(), 'w');
  DWORD n = 0;
  EXPECT_PENDING(
      Api().WriteFile(port_, backlog.data(), static_cast<DWORD>(backlog.size()), &n, &ov_));
  // PURGE_TXABORT ends the pending write, and PURGE_TXCLEAR drops what is waiting to go out, so
  // the output queue is checked for zero afterwards.
  ASSERT_TRUE(Api().PurgeComm(port_, PURGE_TXABORT | PURGE_TXCLEAR));
  ASSERT_TRUE(Ended(ov_, kSoon));
  EXPECT_FALSE(Result(ov_, n));
  EXPECT_EQ(Api().GetLastError(), ERROR_OPERATION_ABORTED);
  EXPECT_EQ(Stat().cbOutQue, 0u);
}

TEST_P(SerialContract, ClearCommErrorCountsWhatIsQueuedAndNoErrorOnACleanLine) {
  Far().Send("abcd");
  ASSERT_TRUE(WaitQueued(4));
  // Not zero at first, so the zero expected below must have come from the call.
  DWORD errors = 0xFFFF;
  EXPECT_EQ(Stat(&errors).cbInQue, 4u);
  EXPECT_EQ(errors, 0u);
  ASSERT_TRUE(SetTimeouts(MAXDWORD, 0, 0));
  // Takes three of the four queued bytes, so that the count has to go down to one.
  ASSERT_TRUE(StartRead(3));
  EXPECT_EQ(Stat().cbInQue, 1u);
  EXPECT_EQ(Stat().cbOutQue, 0u);
}

// --- modem lines -------------------------------------------------------------------

TEST_P(SerialContract, ModemLinesAreDrivenAndReadWhereThereAreAny) {
  // 0x1234 is no function of the call. It is tried before the check for modem lines because every
  // kind of line must refuse it with the same error.
  EXPECT_FALSE(Api().EscapeCommFunction(port_, 0x1234));
  EXPECT_EQ(Api().GetLastError(), ERROR_INVALID_PARAMETER);
  DWORD status = 0;
  if (!line_->HasModemLines()) {
    // Without lines: each call fails and says why, nothing worse.
    EXPECT_FALSE(Api().EscapeCommFunction(port_, SETRTS));
    EXPECT_NE(Api().GetLastError(), ERROR_SUCCESS);
    EXPECT_FALSE(Api().GetCommModemStatus(port_, &status));
    EXPECT_NE(Api().GetLastError(), ERROR_SUCCESS);
    return;
  }
  for (DWORD const function : {SETRTS, CLRRTS, SETDTR, CLRDTR}) {
    EXPECT_TRUE(Api().EscapeCommFunction(port_, function)) << function;
  }
  ASSERT_TRUE(Api().GetCommModemStatus(port_, &status));
  // Which inputs are on depends on what is connected, so the case only asks that no bit outside
  // the four known ones is set.
  EXPECT_EQ(status & ~static_cast<DWORD>(MS_CTS_ON | MS_DSR_ON | MS_RING_ON | MS_RLSD_ON), 0u);
}

// --- the device going away ------------------------------------------------------------

TEST_P(SerialContract, ADeviceThatGoesAwayFailsWhatIsPendingAndWhatComesAfter) {
  // Without time-outs the read could wait for ever, so its end can only come from the device going
  // away.
  ASSERT_TRUE(SetTimeouts(0, 0, 0));
  EXPECT_PENDING(StartRead(10));
  Far().HangUp();
  ASSERT_TRUE(Ended(ov_, kSoon)) << "the read went on waiting for a device that is gone";
  DWORD n = 0;
  EXPECT_FALSE(Result(ov_, n));
  // The exact error is left open; it only must not say that the read is still running.
  EXPECT_NE(Api().GetLastError(), ERROR_IO_INCOMPLETE);
  // A read started after the loss must fail within the call: a pending one would wait for bytes
  // that cannot come.
  EXPECT_FALSE(StartRead(10));
  EXPECT_NE(Api().GetLastError(), ERROR_IO_PENDING);
  // Closing must still succeed with the device gone; Close expects that itself.
  Close(port_);
}

}  // namespace contract
