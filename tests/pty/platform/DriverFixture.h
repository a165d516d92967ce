// The Linux driver on a pseudo-terminal: a fresh COM7 per test, the master
// end playing the device.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "PtyPort.h"
#include "ThreadSwitches.h"
#include "platform/SerialApi.h"

namespace platform::test {

inline constexpr const char* kIoThread = "serial-io";

class DriverTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(pty_.ok()) << pty_.error(); }

  void TearDown() override {
    for (HANDLE h : handles_) {
      api_.CloseHandle(h);
    }
  }

  HANDLE Open(const std::u16string& path, DWORD flags = FILE_FLAG_OVERLAPPED, DWORD share = 0) {
    HANDLE h = api_.CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, share, nullptr,
                                OPEN_EXISTING, flags, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      handles_.push_back(h);
    }
    return h;
  }

  // The port under test, opened with the component's time-outs.
  HANDLE OpenPort() {
    HANDLE h = Open(pty_.devicePath());
    if (h != INVALID_HANDLE_VALUE) {
      SetTimeouts(h, MAXDWORD, 0, 3000);
    }
    return h;
  }

  HANDLE NewEvent() {
    HANDLE h = api_.CreateEventW(nullptr, TRUE, FALSE, nullptr);
    handles_.push_back(h);
    return h;
  }

  void Close(HANDLE h) {
    handles_.erase(std::remove(handles_.begin(), handles_.end(), h), handles_.end());
    EXPECT_TRUE(api_.CloseHandle(h));
  }

  bool SetTimeouts(HANDLE port, DWORD interval, DWORD multiplier, DWORD constant,
                   DWORD writeConstant = 0) {
    COMMTIMEOUTS t{interval, multiplier, constant, 0, writeConstant};
    return api_.SetCommTimeouts(port, &t) != FALSE;
  }

  COMSTAT Stat(HANDLE port, DWORD* errors = nullptr) {
    COMSTAT stat{};
    DWORD ignored = 0;
    EXPECT_TRUE(api_.ClearCommError(port, errors ? errors : &ignored, &stat));
    return stat;
  }

  // Until the driver holds `n` received bytes (it reads on its own thread).
  bool WaitForQueued(HANDLE port, DWORD n) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
      if (Stat(port).cbInQue >= n) {
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }

  // Waits for a started operation's event, then collects its result.
  BOOL Finish(HANDLE port, OVERLAPPED& ov, DWORD& bytes) {
    EXPECT_EQ(api_.WaitForSingleObject(ov.hEvent, 5000), WAIT_OBJECT_0);
    return api_.GetOverlappedResult(port, &ov, &bytes, FALSE);
  }

  SerialApi& api_ = DefaultSerialApi();
  PtyPort pty_{7};
  std::vector<HANDLE> handles_;
};

}  // namespace platform::test
