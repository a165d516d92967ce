// Whether the Windows Time service keeps the clock: asked of the service
// manager with the least right there is, which every user has.

#include <string>

#include "platform/Clock.h"
#include "platform/win32.h"

// Left out of <windows.h> by WIN32_LEAN_AND_MEAN.
#include <winsvc.h>

namespace platform {

namespace {

class ServiceHandle {
 public:
  explicit ServiceHandle(SC_HANDLE handle) : handle_(handle) {}
  ServiceHandle(const ServiceHandle&) = delete;
  ServiceHandle& operator=(const ServiceHandle&) = delete;
  ~ServiceHandle() {
    if (handle_ != nullptr) {
      ::CloseServiceHandle(handle_);
    }
  }
  SC_HANDLE get() const { return handle_; }

 private:
  SC_HANDLE handle_;
};

ClockSync NotKnown(const char* what) {
  const DWORD error = ::GetLastError();
  return {false, false, std::string(what) + " (error " + std::to_string(error) + ")"};
}

}  // namespace

ClockSync ClockSynchronisation() {
  const ServiceHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  if (manager.get() == nullptr) {
    return NotKnown("the service manager cannot be asked");
  }
  const ServiceHandle service(::OpenServiceW(manager.get(), L"W32Time", SERVICE_QUERY_STATUS));
  if (service.get() == nullptr) {
    return NotKnown("the Windows Time service cannot be asked");
  }
  SERVICE_STATUS status{};
  if (::QueryServiceStatus(service.get(), &status) == 0) {
    return NotKnown("the Windows Time service does not say how it runs");
  }
  // Starting, stopping or paused, it keeps nothing right yet.
  return {true, status.dwCurrentState == SERVICE_RUNNING, {}};
}

}  // namespace platform
