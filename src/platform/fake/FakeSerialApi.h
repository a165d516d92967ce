// A scripted SerialApi for the component's unit tests: one simulated device
// whose input the test fills and whose operations the test can fail, hold
// pending and complete. Every call is recorded with its arguments, the
// calling thread and a monotonic time stamp. Events are real (threads block
// on them); pauses are recorded and, up to a limit, really taken. Windows'
// rules for the queue, the pending operations, line events and errors and
// the time-outs (on the real clock) are OverlappedCore's, as in the driver.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/OverlappedCore.h"
#include "platform/SerialApi.h"

namespace platform {

class FakeSerialApi final : public SerialApi {
 public:
  enum class Op {
    CreateFileW,
    CloseHandle,
    SetupComm,
    GetCommState,
    SetCommState,
    SetCommTimeouts,
    GetCommTimeouts,
    PurgeComm,
    SetCommMask,
    WaitCommEvent,
    ReadFile,
    WriteFile,
    GetOverlappedResult,
    ClearCommError,
    EscapeCommFunction,
    GetCommModemStatus,
    SetCommBreak,
    ClearCommBreak,
    CreateEventW,
    SetEvent,
    ResetEvent,
    WaitForSingleObject,
    GlobalAlloc,
    GlobalFree,
    Sleep,
  };

  struct Call {
    explicit Call(Op kind = Op::CreateFileW, HANDLE on = nullptr, DWORD first = 0, DWORD second = 0)
        : op(kind), handle(on), arg(first), arg2(second) {}
    Op op;
    std::chrono::steady_clock::time_point at;
    std::thread::id thread;
    HANDLE handle = nullptr;  // the port, event or block the call names
    // The call's scalar argument: purge flags, event mask, escape function,
    // receive queue size, byte count, milliseconds, manual-reset flag.
    DWORD arg = 0;
    DWORD arg2 = 0;           // transmit queue size; initial event state
    DCB dcb{};                // SetCommState: the block as passed
    COMMTIMEOUTS timeouts{};  // SetCommTimeouts
    std::vector<BYTE> bytes;  // WriteFile: the bytes offered
    std::u16string path;      // CreateFileW
    bool failed = false;      // the call reported failure
    DWORD error = 0;          // the last error it left when it failed
  };

  // Makes matching calls fail with `error` (the last error) instead of
  // doing their work. `when` narrows the match (nothing: every call of
  // `op`); the first `skip` matches still succeed; after `times` failures
  // (-1: no limit) the rule is spent.
  struct FailRule {
    explicit FailRule(Op kind, DWORD err = ERROR_GEN_FAILURE,
                      std::function<bool(const Call&)> match = {}, int skipFirst = 0,
                      int limit = -1)
        : op(kind), error(err), when(std::move(match)), skip(skipFirst), times(limit) {}
    Op op;
    DWORD error;
    std::function<bool(const Call&)> when;
    int skip;
    int times;
  };

  FakeSerialApi() = default;
  ~FakeSerialApi() override;

  // --- scripting ---
  void AddFailure(FailRule rule);
  // Writes stay pending until CompleteWrite or their time-out (true), or
  // finish at once (false).
  void SetWritesPend(bool pend);
  // Only this path ("\\.\COM7") opens; others are not found. Unset: any.
  void SetPortPath(std::u16string path);
  // The device goes away: what is pending fails, and so does every later
  // call on the port but CloseHandle, with ERROR_DEVICE_NOT_CONNECTED.
  void HangUp();
  // Pauses up to this long are taken for real, longer ones only recorded.
  void SetRealSleepLimit(DWORD milliseconds);
  void SetModemStatus(DWORD status);

  // Bytes arriving on the line, with line-error bits (CE_...) raised with
  // them. Raises EV_RXCHAR for bytes, EV_ERR for parity, framing and overrun
  // errors, EV_BREAK for CE_BREAK. Bytes beyond the receive queue size are
  // dropped with CE_RXOVER, as a driver does. A pending read takes what it can.
  void Feed(const std::vector<BYTE>& bytes, DWORD errors = 0);
  // Raises communication events without data.
  void RaiseEvents(DWORD events);
  // Line-error bits waiting in the driver, raising no event.
  void SetLineErrors(DWORD errors);
  // Completes the pending read with what it has (error 0) or fails it.
  bool FinishRead(DWORD error = ERROR_SUCCESS);
  // Completes the pending write: `count` bytes went out; with an error the
  // write fails after those bytes.
  bool CompleteWrite(DWORD count, DWORD error = ERROR_SUCCESS);
  bool CompleteWriteFully();

  // --- inspection ---
  [[nodiscard]] std::vector<Call> Calls() const;
  [[nodiscard]] std::vector<Call> Calls(Op op) const;
  [[nodiscard]] std::size_t CountCalls(Op op) const;
  void ClearCalls();
  // Waits until at least `count` calls of `op` were made.
  bool WaitForCalls(Op op, std::size_t count, std::chrono::milliseconds timeout);
  bool WaitForPendingRead(std::chrono::milliseconds timeout);
  bool WaitForPendingWrite(std::chrono::milliseconds timeout);
  bool WaitForPendingWait(std::chrono::milliseconds timeout);

  [[nodiscard]] bool PortOpen() const;
  [[nodiscard]] std::vector<BYTE> Sent() const;  // bytes that went out, in order
  [[nodiscard]] std::size_t InQueue() const;
  [[nodiscard]] DCB LastDcb() const;
  [[nodiscard]] bool Rts() const;
  [[nodiscard]] bool Dtr() const;
  [[nodiscard]] std::size_t OpenEvents() const;
  [[nodiscard]] std::size_t LiveBlocks() const;
  // Calls that named a port or event handle that was closed or never made:
  // a correct client makes none.
  [[nodiscard]] std::size_t BadHandleCalls() const;
  // GlobalFree of a block that was not live (double free, foreign pointer).
  [[nodiscard]] std::size_t BadFrees() const;

  // --- SerialApi ---
  HANDLE CreateFileW(LPCWSTR path, DWORD access, DWORD shareMode, void* security, DWORD creation,
                     DWORD flags, HANDLE templateFile) override;
  BOOL CloseHandle(HANDLE handle) override;
  BOOL SetupComm(HANDLE port, DWORD inQueue, DWORD outQueue) override;
  BOOL GetCommState(HANDLE port, DCB* dcb) override;
  BOOL SetCommState(HANDLE port, DCB* dcb) override;
  BOOL GetCommTimeouts(HANDLE port, COMMTIMEOUTS* timeouts) override;
  BOOL SetCommTimeouts(HANDLE port, COMMTIMEOUTS* timeouts) override;
  BOOL PurgeComm(HANDLE port, DWORD flags) override;
  BOOL SetCommMask(HANDLE port, DWORD mask) override;
  BOOL WaitCommEvent(HANDLE port, DWORD* eventMask, OVERLAPPED* overlapped) override;
  BOOL ReadFile(HANDLE port, LPVOID buffer, DWORD toRead, DWORD* read,
                OVERLAPPED* overlapped) override;
  BOOL WriteFile(HANDLE port, const void* buffer, DWORD toWrite, DWORD* written,
                 OVERLAPPED* overlapped) override;
  BOOL GetOverlappedResult(HANDLE port, OVERLAPPED* overlapped, DWORD* transferred,
                           BOOL wait) override;
  BOOL ClearCommError(HANDLE port, DWORD* errors, COMSTAT* stat) override;
  BOOL EscapeCommFunction(HANDLE port, DWORD function) override;
  BOOL GetCommModemStatus(HANDLE port, DWORD* modemStat) override;
  BOOL SetCommBreak(HANDLE port) override;
  BOOL ClearCommBreak(HANDLE port) override;
  HANDLE CreateEventW(void* security, BOOL manualReset, BOOL initialState, LPCWSTR name) override;
  BOOL SetEvent(HANDLE event) override;
  BOOL ResetEvent(HANDLE event) override;
  DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) override;
  DWORD GetLastError() override;
  LPVOID GlobalAlloc(UINT flags, SIZE_T bytes) override;
  LPVOID GlobalFree(LPVOID block) override;
  void Sleep(DWORD milliseconds) override;

 private:
  struct EventState {
    bool manual = false;
    bool signalled = false;
  };
  using TimePoint = std::chrono::steady_clock::time_point;

  using Lock = std::unique_lock<std::mutex>;

  // One entry point's call while it runs: the fake's lock, held until the
  // entry point returns, and whether the call may do its work. When not,
  // its failure is already set: the last error and the mark in the record.
  struct Entry {
    Lock lock;
    bool ok = false;
    explicit operator bool() const& { return ok; }
    // A temporary would let the lock go before the work is done.
    explicit operator bool() const&& = delete;
  };
  enum class IfGone { Fail, Answer };

  // Every entry point starts with one of these, which says its precondition.
  // Any call: recorded, failed by a matching rule.
  Entry Enter(Call call);
  // A call on the port: fails too for a handle that is not the open port
  // and, unless asked to Answer, for a device that went away.
  Entry EnterPort(Call call, IfGone ifGone = IfGone::Fail);
  // A call on an event: fails too for an event that is not open.
  Entry EnterEvent(Call call);
  // Records the call, applies the failure rules and ends what ran out of
  // time; true when it must fail (the last error is then set).
  bool Begin(Lock& lock, Call call);
  // Fails this thread's current call with `error`.
  BOOL Fail(DWORD error);
  bool IsPort(HANDLE handle) const;
  void Signal(HANDLE event);
  void ResetEventLocked(HANDLE event);
  // Signals the events of what the core ended, and whoever waits for the fake.
  void Apply(const OverlappedCore::Ended& ended);
  // What a starting call answers: TRUE when its operation ended at once.
  BOOL Started(OVERLAPPED* overlapped, DWORD* count, const OverlappedCore::Ended& ended);
  // The pending write ends: `count` bytes went out to the device.
  void FinishWriteLocked(DWORD count, DWORD error);
  // Ends the reads and writes whose time is up.
  void ExpireLocked();
  // Waits until `done` holds or `until` passes, ending operations on time
  // meanwhile; the last answer of `done`.
  bool WaitLocked(Lock& lock, const std::function<bool()>& done, TimePoint until);

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Call> calls_;
  std::vector<FailRule> rules_;
  bool writesPend_ = false;
  DWORD realSleepLimit_ = 1;

  // The device.
  std::optional<std::u16string> portPath_;  // the one path that opens, when set
  HANDLE port_ = INVALID_HANDLE_VALUE;      // the open port's handle
  std::uintptr_t nextHandle_ = 0x100;
  OverlappedCore core_;  // Windows' state of the open port; afresh at each open
  DWORD modem_ = 0;
  bool rts_ = false;
  bool dtr_ = false;
  std::vector<BYTE> writing_;  // the pending write's bytes, as they were offered
  std::vector<BYTE> sent_;

  std::map<HANDLE, EventState> events_;
  std::map<void*, std::size_t> blocks_;
  std::size_t badHandles_ = 0;
  std::size_t badFrees_ = 0;
};

}  // namespace platform
