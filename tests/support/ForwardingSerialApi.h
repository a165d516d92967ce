// A SerialApi that hands every call to another one: the base for test
// doubles that change one or two calls of the real thing and keep the rest.
#pragma once

#include "platform/SerialApi.h"

namespace platform::test {

// Passes each call straight to one wrapped object and returns its answer unchanged, adding no
// lock, check or state of its own. Handles, events, memory blocks and the last error therefore all
// belong to the wrapped object. A derived class overrides the calls it wants to alter and reaches
// the real ones through the protected reference. Such an override is seen only by callers that
// come through the wrapper, not by calls the wrapped object makes on itself.
class ForwardingSerialApi : public SerialApi {
 public:
  // Keeps a reference without taking ownership, so `inner` must outlive this object.
  explicit ForwardingSerialApi(SerialApi& inner) : inner_(inner) {}

  HANDLE CreateFileW(LPCWSTR path, DWORD access, DWORD shareMode, void* security, DWORD creation,
                     DWORD flags, HANDLE templateFile) override {
    return inner_.CreateFileW(path, access, shareMode, security, creation, flags, templateFile);
  }
  BOOL CloseHandle(HANDLE handle) override { return inner_.CloseHandle(handle); }
  BOOL SetupComm(HANDLE port, DWORD inQueue, DWORD outQueue) override {
    return inner_.SetupComm(port, inQueue, outQueue);
  }
  BOOL GetCommState(HANDLE port, DCB* dcb) override { return inner_.GetCommState(port, dcb); }
  BOOL SetCommState(HANDLE port, DCB* dcb) override { return inner_.SetCommState(port, dcb); }
  BOOL GetCommTimeouts(HANDLE port, COMMTIMEOUTS* timeouts) override {
    return inner_.GetCommTimeouts(port, timeouts);
  }
  BOOL SetCommTimeouts(HANDLE port, COMMTIMEOUTS* timeouts) override {
    return inner_.SetCommTimeouts(port, timeouts);
  }
  BOOL PurgeComm(HANDLE port, DWORD flags) override { return inner_.PurgeComm(port, flags); }
  BOOL SetCommMask(HANDLE port, DWORD mask) override { return inner_.SetCommMask(port, mask); }
  BOOL WaitCommEvent(HANDLE port, DWORD* eventMask, OVERLAPPED* overlapped) override {
    return inner_.WaitCommEvent(port, eventMask, overlapped);
  }
  // Buffer, count and OVERLAPPED go on as the caller's own pointers, not copies, so for an
  // overlapped read they must stay valid until the operation has ended.
  BOOL ReadFile(HANDLE port, LPVOID buffer, DWORD toRead, DWORD* read,
                OVERLAPPED* overlapped) override {
    return inner_.ReadFile(port, buffer, toRead, read, overlapped);
  }
  BOOL WriteFile(HANDLE port, const void* buffer, DWORD toWrite, DWORD* written,
                 OVERLAPPED* overlapped) override {
    return inner_.WriteFile(port, buffer, toWrite, written, overlapped);
  }
  // Must get the same OVERLAPPED that started the operation; a double that swaps in its own when
  // starting one has to swap it here too.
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
  // Blocks the calling thread inside the wrapped object; no lock is held here, so another thread
  // can still come through this wrapper to SetEvent.
  DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) override {
    return inner_.WaitForSingleObject(handle, milliseconds);
  }
  // Reports the wrapped object's error: a double that returns FALSE without forwarding must
  // override this as well, or callers read the code of some earlier call.
  DWORD GetLastError() override { return inner_.GetLastError(); }
  LPVOID GlobalAlloc(UINT flags, SIZE_T bytes) override { return inner_.GlobalAlloc(flags, bytes); }
  LPVOID GlobalFree(LPVOID block) override { return inner_.GlobalFree(block); }

  void Sleep(DWORD milliseconds) override { inner_.Sleep(milliseconds); }

 protected:
  SerialApi& inner_;
};

}  // namespace platform::test
