// Windows: every operation is the real Win32 call, unchanged.

#include "platform/SerialApi.h"

namespace platform {

namespace {

// Passes each call straight to Win32 and keeps no state of its own. The leading :: matters:
// without it a call would find the member of the same name and recurse.
class Win32SerialApi final : public SerialApi {
 public:
  HANDLE CreateFileW(LPCWSTR path, DWORD access, DWORD shareMode, void* security, DWORD creation,
                     DWORD flags, HANDLE templateFile) override {
    // The interface carries the security attributes as void*, so they must really point to a
    // SECURITY_ATTRIBUTES, or be null.
    return ::CreateFileW(path, access, shareMode, static_cast<LPSECURITY_ATTRIBUTES>(security),
                         creation, flags, templateFile);
  }
  BOOL CloseHandle(HANDLE handle) override { return ::CloseHandle(handle); }
  BOOL SetupComm(HANDLE port, DWORD inQueue, DWORD outQueue) override {
    return ::SetupComm(port, inQueue, outQueue);
  }
  BOOL GetCommState(HANDLE port, DCB* dcb) override { return ::GetCommState(port, dcb); }
  BOOL SetCommState(HANDLE port, DCB* dcb) override { return ::SetCommState(port, dcb); }
  BOOL GetCommTimeouts(HANDLE port, COMMTIMEOUTS* timeouts) override {
    return ::GetCommTimeouts(port, timeouts);
  }
  BOOL SetCommTimeouts(HANDLE port, COMMTIMEOUTS* timeouts) override {
    return ::SetCommTimeouts(port, timeouts);
  }
  BOOL PurgeComm(HANDLE port, DWORD flags) override { return ::PurgeComm(port, flags); }
  // Setting the mask also ends a WaitCommEvent still pending on the port, which then reports an
  // event mask of zero.
  BOOL SetCommMask(HANDLE port, DWORD mask) override { return ::SetCommMask(port, mask); }
  BOOL WaitCommEvent(HANDLE port, DWORD* eventMask, OVERLAPPED* overlapped) override {
    return ::WaitCommEvent(port, eventMask, overlapped);
  }
  // On an overlapped handle, FALSE with ERROR_IO_PENDING means the read has started, not failed.
  // The buffer and OVERLAPPED must then stay valid until it completes; the same holds for
  // WriteFile.
  BOOL ReadFile(HANDLE port, LPVOID buffer, DWORD toRead, DWORD* read,
                OVERLAPPED* overlapped) override {
    return ::ReadFile(port, buffer, toRead, read, overlapped);
  }
  BOOL WriteFile(HANDLE port, const void* buffer, DWORD toWrite, DWORD* written,
                 OVERLAPPED* overlapped) override {
    return ::WriteFile(port, buffer, toWrite, written, overlapped);
  }
  // With wait TRUE this blocks until the operation finishes; with FALSE an unfinished one gives
  // FALSE and ERROR_IO_INCOMPLETE.
  BOOL GetOverlappedResult(HANDLE port, OVERLAPPED* overlapped, DWORD* transferred,
                           BOOL wait) override {
    return ::GetOverlappedResult(port, overlapped, transferred, wait);
  }
  BOOL ClearCommError(HANDLE port, DWORD* errors, COMSTAT* stat) override {
    return ::ClearCommError(port, errors, stat);
  }
  BOOL EscapeCommFunction(HANDLE port, DWORD function) override {
    return ::EscapeCommFunction(port, function);
  }
  BOOL GetCommModemStatus(HANDLE port, DWORD* modemStat) override {
    return ::GetCommModemStatus(port, modemStat);
  }
  BOOL SetCommBreak(HANDLE port) override { return ::SetCommBreak(port); }
  BOOL ClearCommBreak(HANDLE port) override { return ::ClearCommBreak(port); }

  HANDLE CreateEventW(void* security, BOOL manualReset, BOOL initialState, LPCWSTR name) override {
    return ::CreateEventW(static_cast<LPSECURITY_ATTRIBUTES>(security), manualReset, initialState,
                          name);
  }
  BOOL SetEvent(HANDLE event) override { return ::SetEvent(event); }
  BOOL ResetEvent(HANDLE event) override { return ::ResetEvent(event); }
  // A successful wait on an auto-reset event also resets it.
  DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) override {
    return ::WaitForSingleObject(handle, milliseconds);
  }

  // Ask directly after the failing call on the same thread, since a later Win32 call may overwrite
  // the code.
  DWORD GetLastError() override { return ::GetLastError(); }

  LPVOID GlobalAlloc(UINT flags, SIZE_T bytes) override { return ::GlobalAlloc(flags, bytes); }
  // Null means success; a block that could not be freed is returned.
  LPVOID GlobalFree(LPVOID block) override { return ::GlobalFree(block); }
  void Sleep(DWORD milliseconds) override { ::Sleep(milliseconds); }
};

}  // namespace

SerialApi& DefaultSerialApi() {
  // Built on the first call and shared by all callers, who get a reference and must not delete it.
  static Win32SerialApi api;
  return api;
}

}  // namespace platform
