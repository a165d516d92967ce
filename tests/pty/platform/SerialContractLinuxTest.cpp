// The serial contract against the Linux driver, a pseudo-terminal's master
// end playing the device.
#include <memory>
#include <string>

#include "PtyPort.h"
#include "SerialContract.h"

namespace contract {
namespace {

class PtyDevice final : public Device {
 public:
  explicit PtyDevice(platform::test::PtyPort& pty) : pty_(pty) {}
  void Send(const std::string& bytes) override { ASSERT_TRUE(pty_.WriteMaster(bytes)); }
  std::string Receive(std::size_t count, Ms patience) override {
    return pty_.ReadMaster(count, patience);
  }
  // The master end reads nothing between Receives: once the kernel's buffers
  // are full, the port's writes wait.
  void Stall() override {}
  void HangUp() override { pty_.CloseMaster(); }

 private:
  platform::test::PtyPort& pty_;
};

class PtyLine final : public Line {
 public:
  platform::SerialApi& Api() override { return platform::DefaultSerialApi(); }
  std::u16string Path() override { return pty_.devicePath(); }
  std::u16string MissingPath() override { return platform::test::PtyPort::DevicePath(250); }
  Device& Far() override { return device_; }
  // A pseudo-terminal has no modem lines.
  [[nodiscard]] bool HasModemLines() const override { return false; }
  // Far beyond what the kernel buffers between the two ends.
  [[nodiscard]] std::size_t BacklogBytes() const override { return std::size_t{1} << 20; }

 private:
  platform::test::PtyPort pty_{7};
  PtyDevice device_{pty_};
};

INSTANTIATE_TEST_SUITE_P(Linux, SerialContract,
                         ::testing::Values(LineKind{
                             "Pty",
                             [] { return std::unique_ptr<Line>(std::make_unique<PtyLine>()); }}),
                         LineName);

}  // namespace
}  // namespace contract
