// The serial contract against the scripted fake that the component's unit
// tests use, and what the fake records besides.
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "FakeSerialApi.h"
#include "SerialContract.h"

namespace contract {
namespace {

using platform::FakeSerialApi;

// Runs the shared serial contract on the scripted fake, then checks how the fake records a failed
// call. The line owns both the fake API and the device that plays the far end: sending feeds bytes
// to the port, and receiving reads on through the record of what the port has written. A stall
// keeps writes pending until the next receive lifts it.
class FakeDevice final : public Device {
 public:
  explicit FakeDevice(FakeSerialApi& api) : api_(api) {}

  void Send(const std::string& bytes) override {
    api_.Feed(std::vector<BYTE>(bytes.begin(), bytes.end()));
  }

  std::string Receive(std::size_t count, Ms patience) override {
    // Undoes an earlier Stall: new writes no longer pend, and one still held back is completed so
    // that its bytes can be collected below.
    api_.SetWritesPend(false);
    api_.CompleteWriteFully();
    auto const deadline = std::chrono::steady_clock::now() + patience;
    std::vector<BYTE> sent = api_.Sent();
    while (sent.size() - taken_ < count && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(Ms(1));
      sent = api_.Sent();
    }
    // At the deadline there may be fewer bytes than asked for, and those are returned. With 10
    // bytes sent, 6 already taken and a count of 8, n is 4: bytes 6 to 9 are returned and taken_
    // becomes 10.
    std::size_t const n = std::min(count, sent.size() - taken_);
    std::string got(sent.begin() + static_cast<std::ptrdiff_t>(taken_),
                    sent.begin() + static_cast<std::ptrdiff_t>(taken_ + n));
    taken_ += n;
    return got;
  }

  void Stall() override { api_.SetWritesPend(true); }
  void HangUp() override { api_.HangUp(); }

 private:
  FakeSerialApi& api_;
  std::size_t taken_ = 0;  // bytes of Sent() already received
};

class FakeLine final : public Line {
 public:
  FakeLine() { api_.SetPortPath(Path()); }
  platform::SerialApi& Api() override { return api_; }
  std::u16string Path() override { return u"\\\\.\\COM7"; }
  std::u16string MissingPath() override { return u"\\\\.\\COM250"; }
  Device& Far() override { return device_; }
  [[nodiscard]] bool HasModemLines() const override { return true; }
  [[nodiscard]] std::size_t BacklogBytes() const override { return 64; }

 private:
  // Must stay declared before device_, which binds a reference to it during construction.
  FakeSerialApi api_;
  FakeDevice device_{api_};
};

INSTANTIATE_TEST_SUITE_P(Fake, SerialContract,
                         ::testing::Values(LineKind{
                             "Fake",
                             [] { return std::unique_ptr<Line>(std::make_unique<FakeLine>()); }}),
                         LineName);

// A call that waited marks its own record when it fails, not whichever
// call another thread made meanwhile.
TEST(FakeSerialApi, AFailureAfterAWaitMarksTheCallThatWaited) {
  FakeSerialApi api;
  const std::vector<WCHAR> path{'\\', '\\', '.', '\\', 'C', 'O', 'M', '7', 0};
  HANDLE const port = api.CreateFileW(path.data(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
  ASSERT_NE(port, INVALID_HANDLE_VALUE);
  OVERLAPPED ov{};
  ov.hEvent = api.CreateEventW(nullptr, TRUE, FALSE, nullptr);
  char buffer[4] = {};
  DWORD n = 0;
  // Nothing has been fed, so the read stays pending and gives the waiter something to block on.
  ASSERT_FALSE(api.ReadFile(port, buffer, 4, &n, &ov));
  std::thread waiter([&] {
    DWORD got = 0;
    EXPECT_FALSE(api.GetOverlappedResult(port, &ov, &got, TRUE));
    EXPECT_EQ(api.GetLastError(), ERROR_OPERATION_ABORTED);
  });
  // The waiter's call has to be on record before the two calls below. Its failure comes after
  // theirs were recorded, so marking the newest record would blame PurgeComm.
  ASSERT_TRUE(api.WaitForCalls(FakeSerialApi::Op::GetOverlappedResult, 1, Ms(5000)));
  COMSTAT stat{};
  DWORD errors = 0;
  EXPECT_TRUE(api.ClearCommError(port, &errors, &stat));
  // Aborts the pending read, which ends the waiter's blocking call with ERROR_OPERATION_ABORTED.
  EXPECT_TRUE(api.PurgeComm(port, PURGE_RXABORT));
  // Joining first makes sure the waiting call has returned before its record is examined.
  waiter.join();
  EXPECT_FALSE(api.Calls(FakeSerialApi::Op::ClearCommError).front().failed);
  EXPECT_FALSE(api.Calls(FakeSerialApi::Op::PurgeComm).front().failed);
  auto const result = api.Calls(FakeSerialApi::Op::GetOverlappedResult).front();
  EXPECT_TRUE(result.failed);
  EXPECT_EQ(result.error, static_cast<DWORD>(ERROR_OPERATION_ABORTED));
  api.CloseHandle(ov.hEvent);
  api.CloseHandle(port);
}

}  // namespace
}  // namespace contract
