// Whether the Windows Time service keeps the clock, asked of the real
// service manager. Wine has no W32Time: there the test registers one of its
// own, never started, and removes it again. On Windows the service is the
// machine's own and only asked about.

#include <string>

#include <gtest/gtest.h>

#include "platform/Clock.h"
#include "platform/win32.h"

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

TEST(ClockSynchronisationWin32, IsKnownOnlyWhereTheWindowsTimeServiceIsThere) {
  const ServiceHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
  ASSERT_NE(manager.get(), nullptr) << ::GetLastError();
  if (ServiceHandle(::OpenServiceW(manager.get(), L"W32Time", SERVICE_QUERY_STATUS)).get() !=
      nullptr) {
    // Windows: running or stopped, it can be told.
    const ClockSync sync = ClockSynchronisation();
    EXPECT_TRUE(sync.known) << sync.why;
    EXPECT_EQ(sync.why, "");
    return;
  }

  const ClockSync none = ClockSynchronisation();
  EXPECT_FALSE(none.known);
  EXPECT_FALSE(none.synchronised);
  EXPECT_EQ(none.why, "the Windows Time service cannot be asked (error " +
                          std::to_string(ERROR_SERVICE_DOES_NOT_EXIST) + ")");

  // Registered but never started: stopped, so it keeps nothing right.
  const ServiceHandle service(::CreateServiceW(
      manager.get(), L"W32Time", L"Windows Time (Tolvane's test)", SERVICE_ALL_ACCESS,
      SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_IGNORE,
      L"C:\\windows\\system32\\no-such-w32time.exe", nullptr, nullptr, nullptr, nullptr, nullptr));
  ASSERT_NE(service.get(), nullptr) << ::GetLastError();
  const ClockSync stopped = ClockSynchronisation();
  ::DeleteService(service.get());
  EXPECT_TRUE(stopped.known) << stopped.why;
  EXPECT_FALSE(stopped.synchronised);
  EXPECT_EQ(stopped.why, "");
}

}  // namespace
}  // namespace platform
