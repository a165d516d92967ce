// The platform's own SerialApi with the port opens and closes counted, so a
// test can tell that a handler closed and re-opened its port.
#pragma once

#include <atomic>
#include <mutex>
#include <set>

#include "ForwardingSerialApi.h"

namespace ui_test {

class CountingSerialApi final : public platform::test::ForwardingSerialApi {
 public:
  explicit CountingSerialApi(platform::SerialApi& inner = platform::DefaultSerialApi())
      : ForwardingSerialApi(inner) {}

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

 private:
  std::atomic<int> opens_{0};   // written by the main thread
  std::atomic<int> closes_{0};  // written by whichever thread closes
  std::mutex mutex_;
  std::set<HANDLE> ports_;  // under mutex_
};

}  // namespace ui_test
