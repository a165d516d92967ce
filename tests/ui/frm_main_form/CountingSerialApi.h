// The platform's own SerialApi with the port opens and closes counted, so a
// test can tell that a handler closed and re-opened its port.
#pragma once

#include <atomic>
#include <mutex>
#include <set>

#include "platform/SerialApi.h"

namespace ui_test {

class CountingSerialApi final : public platform::SerialApi {
 public:
  explicit CountingSerialApi(platform::SerialApi& inner = platform::DefaultSerialApi())
      : inner_(inner) {}

  int Opens() const { return opens_.load(); }
  int Closes() const { return closes_.load(); }

  HANDLE CreateFileW(LPCWSTR path, DWORD access, DWORD shareMode, void* security, DWORD creation,
                     DWORD flags, HANDLE templateFile) override {
    HANDLE port =
        inner_.CreateFileW(path, access, shareMode, security, creation, flags, templateFile);
    if (port != INVALID_HANDLE_VALUE) {
      ++opens_;
      std::lock_guard lock(mutex_);
      ports_.insert(port);
    }
    return port;
  }
  BOOL CloseHandle(HANDLE handle) override {
    {
      std::lock_guard lock(mutex_);
      if (ports_.erase(handle) != 0) {
        ++closes_;
      }
    }
    return inner_.CloseHandle(handle);
  }
  BOOL SetupComm(HANDLE port, DWORD inQueue, DWORD outQueue) override {
    return inner_.SetupComm(port, inQueue, outQueue);
  }
  BOOL GetCommState(HANDLE port, DCB* dcb) override { return inner_.GetCommState(port, dcb); }
  BOOL SetCommState(HANDLE port, DCB* dcb) override { return inner_.SetCommState(port, dcb); }
  BOOL SetCommTimeouts(HANDLE port, COMMTIMEOUTS* timeouts) override {
    return inner_.SetCommTimeouts(port, timeouts);
  }
  BOOL PurgeComm(HANDLE port, DWORD flags) override { return inner_.PurgeComm(port, flags); }
  BOOL SetCommMask(HANDLE port, DWORD mask) override { return inner_.SetCommMask(port, mask); }
  BOOL WaitCommEvent(HANDLE port, DWORD* eventMask, OVERLAPPED* overlapped) override {
    return inner_.WaitCommEvent(port, eventMask, overlapped);
  }
  BOOL ReadFile(HANDLE port, LPVOID buffer, DWORD toRead, DWORD* read,
                OVERLAPPED* overlapped) override {
    return inner_.ReadFile(port, buffer, toRead, read, overlapped);
  }
  BOOL WriteFile(HANDLE port, const void* buffer, DWORD toWrite, DWORD* written,
                 OVERLAPPED* overlapped) override {
    return inner_.WriteFile(port, buffer, toWrite, written, overlapped);
  }
  BOOL GetOverlappedResult(HANDLE port, OVERLAPPED* overlapped, DWORD* transferred,
                           BOOL wait) override {
    return inner_.GetOverlappedResult(port, overlapped, transferred, wait);
  }
  BOOL ClearCommError(HANDLE port, DWORD* errors, COMSTAT* stat) override {
    return inner_.ClearCommError(port, errors, stat);
  }
  BOOL EscapeCommFunction(HANDLE port, DWORD function) override {
    return inner_.EscapeCommFunction(port, function);
  }
  BOOL GetCommModemStatus(HANDLE port, DWORD* modemStat) override {
    return inner_.GetCommModemStatus(port, modemStat);
  }
  BOOL SetCommBreak(HANDLE port) override { return inner_.SetCommBreak(port); }
  BOOL ClearCommBreak(HANDLE port) override { return inner_.ClearCommBreak(port); }
  HANDLE CreateEventW(void* security, BOOL manualReset, BOOL initialState, LPCWSTR name) override {
    return inner_.CreateEventW(security, manualReset, initialState, name);
  }
  BOOL SetEvent(HANDLE event) override { return inner_.SetEvent(event); }
  BOOL ResetEvent(HANDLE event) override { return inner_.ResetEvent(event); }
  DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) override {
    return inner_.WaitForSingleObject(handle, milliseconds);
  }
  DWORD GetLastError() override { return inner_.GetLastError(); }
  LPVOID GlobalAlloc(UINT flags, SIZE_T bytes) override { return inner_.GlobalAlloc(flags, bytes); }
  LPVOID GlobalFree(LPVOID block) override { return inner_.GlobalFree(block); }
  void Sleep(DWORD milliseconds) override { inner_.Sleep(milliseconds); }

 private:
  platform::SerialApi& inner_;
  std::atomic<int> opens_{0};   // written by the main thread
  std::atomic<int> closes_{0};  // written by whichever thread closes
  std::mutex mutex_;
  std::set<HANDLE> ports_;  // under mutex_
};

}  // namespace ui_test
