// The real serial API with its pauses shortened, and nothing else changed:
// the component's fixed pauses (about 0.4 s for each open and close) would
// otherwise make a thousand open/close cycles take minutes. Every port,
// event and memory call goes to the real implementation untouched.
#pragma once

#include <algorithm>

#include "platform/SerialApi.h"

namespace platform::test {

class ShortSleepSerialApi final : public SerialApi {
 public:
  // Each pause is cut to 1/`divisor`, but never below 1 ms: a 1 ms pause
  // that became none would turn the component's waiting loops into spins.
  explicit ShortSleepSerialApi(SerialApi& real, DWORD divisor = 100)
      : real_(real), divisor_(std::max<DWORD>(divisor, 1)) {}

  HANDLE CreateFileW(LPCWSTR path, DWORD access, DWORD shareMode, void* security, DWORD creation,
                     DWORD flags, HANDLE templateFile) override {
    return real_.CreateFileW(path, access, shareMode, security, creation, flags, templateFile);
  }
  BOOL CloseHandle(HANDLE handle) override { return real_.CloseHandle(handle); }
  BOOL SetupComm(HANDLE port, DWORD inQueue, DWORD outQueue) override {
    return real_.SetupComm(port, inQueue, outQueue);
  }
  BOOL GetCommState(HANDLE port, DCB* dcb) override { return real_.GetCommState(port, dcb); }
  BOOL SetCommState(HANDLE port, DCB* dcb) override { return real_.SetCommState(port, dcb); }
  BOOL SetCommTimeouts(HANDLE port, COMMTIMEOUTS* timeouts) override {
    return real_.SetCommTimeouts(port, timeouts);
  }
  BOOL PurgeComm(HANDLE port, DWORD flags) override { return real_.PurgeComm(port, flags); }
  BOOL SetCommMask(HANDLE port, DWORD mask) override { return real_.SetCommMask(port, mask); }
  BOOL WaitCommEvent(HANDLE port, DWORD* eventMask, OVERLAPPED* overlapped) override {
    return real_.WaitCommEvent(port, eventMask, overlapped);
  }
  BOOL ReadFile(HANDLE port, LPVOID buffer, DWORD toRead, DWORD* read,
                OVERLAPPED* overlapped) override {
    return real_.ReadFile(port, buffer, toRead, read, overlapped);
  }
  BOOL WriteFile(HANDLE port, const void* buffer, DWORD toWrite, DWORD* written,
                 OVERLAPPED* overlapped) override {
    return real_.WriteFile(port, buffer, toWrite, written, overlapped);
  }
  BOOL GetOverlappedResult(HANDLE port, OVERLAPPED* overlapped, DWORD* transferred,
                           BOOL wait) override {
    return real_.GetOverlappedResult(port, overlapped, transferred, wait);
  }
  BOOL ClearCommError(HANDLE port, DWORD* errors, COMSTAT* stat) override {
    return real_.ClearCommError(port, errors, stat);
  }
  BOOL EscapeCommFunction(HANDLE port, DWORD function) override {
    return real_.EscapeCommFunction(port, function);
  }
  BOOL GetCommModemStatus(HANDLE port, DWORD* modemStat) override {
    return real_.GetCommModemStatus(port, modemStat);
  }
  BOOL SetCommBreak(HANDLE port) override { return real_.SetCommBreak(port); }
  BOOL ClearCommBreak(HANDLE port) override { return real_.ClearCommBreak(port); }
  HANDLE CreateEventW(void* security, BOOL manualReset, BOOL initialState, LPCWSTR name) override {
    return real_.CreateEventW(security, manualReset, initialState, name);
  }
  BOOL SetEvent(HANDLE event) override { return real_.SetEvent(event); }
  BOOL ResetEvent(HANDLE event) override { return real_.ResetEvent(event); }
  DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) override {
    return real_.WaitForSingleObject(handle, milliseconds);
  }
  DWORD GetLastError() override { return real_.GetLastError(); }
  LPVOID GlobalAlloc(UINT flags, SIZE_T bytes) override { return real_.GlobalAlloc(flags, bytes); }
  LPVOID GlobalFree(LPVOID block) override { return real_.GlobalFree(block); }

  void Sleep(DWORD milliseconds) override {
    real_.Sleep(milliseconds == 0 ? 0 : std::max<DWORD>(milliseconds / divisor_, 1));
  }

 private:
  SerialApi& real_;
  const DWORD divisor_;
};

}  // namespace platform::test
