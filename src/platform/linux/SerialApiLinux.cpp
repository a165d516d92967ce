// The termios driver behind SerialApi: Win32 handles, results and last
// errors on top of Port (the ttys) and Event. Every call on a port goes
// through OnPort, which looks the handle up once.
//
// Where it had to choose:
// - Ports are overlapped only; CreateFileW refuses a handle without
//   FILE_FLAG_OVERLAPPED, with sharing, or other than OPEN_EXISTING.
// - One read, one write and one WaitCommEvent may be pending per port; a
//   second of the same kind fails with ERROR_INVALID_PARAMETER.
// - A thread that waits for a pending WaitCommEvent's event reads the tty
//   itself meanwhile; otherwise the I/O thread reads input as it comes while
//   the queue has room. Bytes may stay in the kernel until a call looks:
//   ReadFile, ClearCommError, WaitCommEvent and SetCommMask take them in
//   first, so what they report is the same. The rule: ServingWaiter.h.
// - OVERLAPPED.Internal holds the Win32 error of a finished operation (0 for
//   success), STATUS_PENDING while it runs. The count out-words of ReadFile
//   and WriteFile are written only when the call finishes at once.
// - A device that goes away (hang-up, unplugged adapter) fails what is
//   pending and everything after it with ERROR_DEVICE_NOT_CONNECTED; bytes
//   still queued are dropped. Only CloseHandle is left to do.
// - SetCommState refuses what the tty does not keep (a pty keeps neither 7
//   data bits nor parity) with ERROR_NOT_SUPPORTED, and restores what was.
// - A write is done when its bytes have left the kernel for the line
//   (TIOCOUTQ down to 0, and the UART's transmitter empty where it tells),
//   as on Windows; that is also when EV_TXEMPTY is raised. The kernel does
//   not say when its queue empties, so the I/O thread looks again after the
//   time the line needs for what is left. A pseudo-terminal holds nothing
//   back: what it took is in the other side's input. A write time-out drops
//   what is still in the kernel and ends the write short.
// - The modem-line events (EV_CTS, EV_DSR, EV_RLSD, EV_RING) may be in the
//   mask but are never reported: watching the lines would need a thread
//   blocked in TIOCMIWAIT or polling.
// - \377 \0 \0 is always taken for a break, although a NUL received with a
//   parity error looks the same.
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "linux/Handles.h"
#include "linux/Port.h"
#include "platform/PortName.h"
#include "platform/SerialApi.h"
#include "platform/SerialPortMap.h"

namespace platform {

namespace {

using linux_os::Event;
using linux_os::HandleTable;
using linux_os::Port;

thread_local DWORD lastError = ERROR_SUCCESS;

BOOL Fail(DWORD error) {
  lastError = error;
  return FALSE;
}

BOOL Result(DWORD error) { return error == ERROR_SUCCESS ? TRUE : Fail(error); }

class LinuxSerialApi final : public SerialApi {
 public:
  HANDLE CreateFileW(LPCWSTR path, DWORD /*access*/, DWORD shareMode, void* /*security*/,
                     DWORD creation, DWORD flags, HANDLE /*templateFile*/) override {
    // Serial ports open exclusively, existing only, and here for overlapped
    // I/O only.
    if (path == nullptr || shareMode != 0 || creation != OPEN_EXISTING ||
        (flags & FILE_FLAG_OVERLAPPED) == 0) {
      Fail(ERROR_INVALID_PARAMETER);
      return INVALID_HANDLE_VALUE;
    }
    const auto number = PortNumberFromPath(path);
    const std::string device = number ? FindPortDevice(PortNameOf(*number)) : std::string();
    if (device.empty()) {
      Fail(ERROR_FILE_NOT_FOUND);
      return INVALID_HANDLE_VALUE;
    }
    DWORD error = ERROR_SUCCESS;
    std::shared_ptr<Port> port = Port::Open(device, error);
    if (!port) {
      Fail(error);
      return INVALID_HANDLE_VALUE;
    }
    return handles_.Add(std::move(port));
  }

  BOOL CloseHandle(HANDLE handle) override {
    std::shared_ptr<linux_os::HandleObject> object = handles_.Remove(handle);
    if (!object) {
      return Fail(ERROR_INVALID_HANDLE);
    }
    if (auto* port = dynamic_cast<Port*>(object.get())) {
      port->Close();
    }
    return TRUE;
  }

  BOOL SetupComm(HANDLE port, DWORD inQueue, DWORD outQueue) override {
    return OnPort(port, [&](Port& p) { return p.Setup(inQueue, outQueue); });
  }

  BOOL GetCommState(HANDLE port, DCB* dcb) override {
    return OnPort(port, [&](Port& p) { return dcb ? p.GetState(*dcb) : ERROR_INVALID_PARAMETER; });
  }

  BOOL SetCommState(HANDLE port, DCB* dcb) override {
    return OnPort(port, [&](Port& p) { return dcb ? p.SetState(*dcb) : ERROR_INVALID_PARAMETER; });
  }

  BOOL GetCommTimeouts(HANDLE port, COMMTIMEOUTS* timeouts) override {
    return OnPort(port, [&](Port& p) {
      return timeouts ? p.GetTimeouts(*timeouts) : ERROR_INVALID_PARAMETER;
    });
  }

  BOOL SetCommTimeouts(HANDLE port, COMMTIMEOUTS* timeouts) override {
    return OnPort(port, [&](Port& p) {
      return timeouts ? p.SetTimeouts(*timeouts) : ERROR_INVALID_PARAMETER;
    });
  }

  BOOL PurgeComm(HANDLE port, DWORD flags) override {
    return OnPort(port, [&](Port& p) { return p.Purge(flags); });
  }

  BOOL SetCommMask(HANDLE port, DWORD mask) override {
    return OnPort(port, [&](Port& p) { return p.SetMask(mask); });
  }

  BOOL WaitCommEvent(HANDLE port, DWORD* eventMask, OVERLAPPED* overlapped) override {
    return OnPort(port, [&](Port& p) {
      std::shared_ptr<Event> event;
      const DWORD refused = Overlapped(eventMask != nullptr, overlapped, event);
      return refused ? refused : p.WaitEvent(eventMask, overlapped, std::move(event));
    });
  }

  BOOL ReadFile(HANDLE port, LPVOID buffer, DWORD toRead, DWORD* read,
                OVERLAPPED* overlapped) override {
    return OnPort(port, [&](Port& p) {
      std::shared_ptr<Event> event;
      const DWORD refused = Overlapped(buffer != nullptr || toRead == 0, overlapped, event);
      return refused ? refused : p.Read(buffer, toRead, read, overlapped, std::move(event));
    });
  }

  BOOL WriteFile(HANDLE port, const void* buffer, DWORD toWrite, DWORD* written,
                 OVERLAPPED* overlapped) override {
    return OnPort(port, [&](Port& p) {
      std::shared_ptr<Event> event;
      const DWORD refused = Overlapped(buffer != nullptr || toWrite == 0, overlapped, event);
      return refused ? refused : p.Write(buffer, toWrite, written, overlapped, std::move(event));
    });
  }

  BOOL GetOverlappedResult(HANDLE port, OVERLAPPED* overlapped, DWORD* transferred,
                           BOOL wait) override {
    return OnPort(port, [&](Port& p) {
      if (overlapped == nullptr || transferred == nullptr) {
        return ERROR_INVALID_PARAMETER;
      }
      return p.OverlappedResult(overlapped, transferred, wait != FALSE);
    });
  }

  BOOL ClearCommError(HANDLE port, DWORD* errors, COMSTAT* stat) override {
    const BOOL ok = OnPort(port, [&](Port& p) { return p.ClearError(errors, stat); });
    if (!ok) {
      // Callers that skip the result still read zeros, not garbage.
      if (errors != nullptr) {
        *errors = 0;
      }
      if (stat != nullptr) {
        *stat = COMSTAT{};
      }
    }
    return ok;
  }

  BOOL EscapeCommFunction(HANDLE port, DWORD function) override {
    return OnPort(port, [&](Port& p) { return p.Escape(function); });
  }

  BOOL GetCommModemStatus(HANDLE port, DWORD* modemStat) override {
    return OnPort(port, [&](Port& p) {
      return modemStat ? p.ModemStatus(modemStat) : ERROR_INVALID_PARAMETER;
    });
  }

  BOOL SetCommBreak(HANDLE port) override {
    return OnPort(port, [&](Port& p) { return p.Break(true); });
  }

  BOOL ClearCommBreak(HANDLE port) override {
    return OnPort(port, [&](Port& p) { return p.Break(false); });
  }

  HANDLE CreateEventW(void* /*security*/, BOOL manualReset, BOOL initialState,
                      LPCWSTR name) override {
    if (name != nullptr) {
      Fail(ERROR_NOT_SUPPORTED);  // named events are shared between processes; not here
      return nullptr;
    }
    return handles_.Add(std::make_shared<Event>(manualReset != FALSE, initialState != FALSE));
  }

  BOOL SetEvent(HANDLE event) override {
    auto e = handles_.Get<Event>(event);
    if (!e) {
      return Fail(ERROR_INVALID_HANDLE);
    }
    e->Set();
    if (const auto server = e->Server()) {
      server->Nudge();
    }
    return TRUE;
  }

  BOOL ResetEvent(HANDLE event) override {
    auto e = handles_.Get<Event>(event);
    if (!e) {
      return Fail(ERROR_INVALID_HANDLE);
    }
    e->Reset();
    return TRUE;
  }

  DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) override {
    std::shared_ptr<linux_os::HandleObject> object = handles_.Find(handle);
    auto* event = dynamic_cast<Event*>(object.get());
    if (event == nullptr) {
      Fail(object ? ERROR_NOT_SUPPORTED : ERROR_INVALID_HANDLE);
      return WAIT_FAILED;
    }
    if (const auto server = event->Server()) {
      if (const std::optional<bool> set = server->Serve(*event, milliseconds)) {
        return *set ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
      }
    }
    return event->Wait(milliseconds) ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
  }

  DWORD GetLastError() override { return lastError; }

  LPVOID GlobalAlloc(UINT flags, SIZE_T bytes) override {
    constexpr UINT kZeroInit = 0x0040;  // GMEM_ZEROINIT
    if ((flags & ~kZeroInit) != GMEM_FIXED) {
      Fail(ERROR_INVALID_PARAMETER);  // movable blocks would need locking: not supported
      return nullptr;
    }
    // malloc(0) may give null; a zero-byte block is still a block.
    const SIZE_T size = bytes == 0 ? 1 : bytes;
    void* block = (flags & kZeroInit) ? std::calloc(1, size) : std::malloc(size);
    if (block == nullptr) {
      Fail(ERROR_NOT_ENOUGH_MEMORY);
    }
    return block;
  }

  LPVOID GlobalFree(LPVOID block) override {
    std::free(block);
    return nullptr;
  }

  void Sleep(DWORD milliseconds) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
  }

 private:
  // Every call on a port: an open port's handle, else ERROR_INVALID_HANDLE;
  // `call` gives the Win32 error, which becomes the result and last error.
  template <class Call>
  BOOL OnPort(HANDLE handle, Call call) {
    const std::shared_ptr<Port> port = handles_.Get<Port>(handle);
    return port ? Result(call(*port)) : Fail(ERROR_INVALID_HANDLE);
  }

  // The arguments every overlapped start shares: `argsValid` for the call's
  // own, an OVERLAPPED, and the event it names (none, or an event handle).
  // The Win32 error when one is wrong; else `event` is the OVERLAPPED's.
  DWORD Overlapped(bool argsValid, const OVERLAPPED* overlapped, std::shared_ptr<Event>& event) {
    if (!argsValid || overlapped == nullptr) {
      return ERROR_INVALID_PARAMETER;
    }
    if (overlapped->hEvent == nullptr) {
      return ERROR_SUCCESS;
    }
    event = handles_.Get<Event>(overlapped->hEvent);
    return event ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
  }

  HandleTable handles_;
};

}  // namespace

SerialApi& DefaultSerialApi() {
  // Never destroyed: ports may still be open while the process exits.
  static auto* const api = new LinuxSerialApi;
  return *api;
}

}  // namespace platform
