// The operating system as the serial component sees it: the Win32
// communications, event and memory calls it makes, with their Win32 names,
// arguments and result conventions (BOOL nonzero on success, the reason in
// GetLastError). Windows passes them straight through; Linux gets a
// user-space driver on termios; tests use a scripted fake.
#pragma once

#include "platform/win32.h"

namespace platform {

class SerialApi {
 public:
  SerialApi() = default;
  SerialApi(const SerialApi&) = delete;
  SerialApi& operator=(const SerialApi&) = delete;
  virtual ~SerialApi() = default;

  // Ports. `path` is "\\.\COMn"; the port is opened exclusively.
  virtual HANDLE CreateFileW(LPCWSTR path, DWORD access, DWORD shareMode, void* security,
                             DWORD creation, DWORD flags, HANDLE templateFile) = 0;
  virtual BOOL CloseHandle(HANDLE handle) = 0;
  virtual BOOL SetupComm(HANDLE port, DWORD inQueue, DWORD outQueue) = 0;
  virtual BOOL GetCommState(HANDLE port, DCB* dcb) = 0;
  virtual BOOL SetCommState(HANDLE port, DCB* dcb) = 0;
  virtual BOOL GetCommTimeouts(HANDLE port, COMMTIMEOUTS* timeouts) = 0;
  virtual BOOL SetCommTimeouts(HANDLE port, COMMTIMEOUTS* timeouts) = 0;
  virtual BOOL PurgeComm(HANDLE port, DWORD flags) = 0;
  virtual BOOL SetCommMask(HANDLE port, DWORD mask) = 0;
  virtual BOOL WaitCommEvent(HANDLE port, DWORD* eventMask, OVERLAPPED* overlapped) = 0;
  virtual BOOL ReadFile(HANDLE port, LPVOID buffer, DWORD toRead, DWORD* read,
                        OVERLAPPED* overlapped) = 0;
  virtual BOOL WriteFile(HANDLE port, const void* buffer, DWORD toWrite, DWORD* written,
                         OVERLAPPED* overlapped) = 0;
  virtual BOOL GetOverlappedResult(HANDLE port, OVERLAPPED* overlapped, DWORD* transferred,
                                   BOOL wait) = 0;
  virtual BOOL ClearCommError(HANDLE port, DWORD* errors, COMSTAT* stat) = 0;
  virtual BOOL EscapeCommFunction(HANDLE port, DWORD function) = 0;
  virtual BOOL GetCommModemStatus(HANDLE port, DWORD* modemStat) = 0;
  virtual BOOL SetCommBreak(HANDLE port) = 0;
  virtual BOOL ClearCommBreak(HANDLE port) = 0;

  // Events (unnamed only).
  virtual HANDLE CreateEventW(void* security, BOOL manualReset, BOOL initialState,
                              LPCWSTR name) = 0;
  virtual BOOL SetEvent(HANDLE event) = 0;
  virtual BOOL ResetEvent(HANDLE event) = 0;
  virtual DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) = 0;

  // The calling thread's last error.
  virtual DWORD GetLastError() = 0;

  // Fixed memory blocks and pauses: here so that tests can fail the one and
  // record the other.
  virtual LPVOID GlobalAlloc(UINT flags, SIZE_T bytes) = 0;
  virtual LPVOID GlobalFree(LPVOID block) = 0;
  virtual void Sleep(DWORD milliseconds) = 0;
};

// The platform's own implementation: the Win32 API on Windows, the termios
// driver elsewhere. Lives for the whole process.
SerialApi& DefaultSerialApi();

}  // namespace platform
