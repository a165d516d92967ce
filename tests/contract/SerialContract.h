// What every SerialApi promises, written from Windows' documented serial
// semantics: one set of cases (SerialContractCases.cpp) that the scripted
// fake, the Linux driver on a pseudo-terminal and the Win32 pass-through
// each answer to. A suite instantiates SerialContract with the lines it has.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "platform/SerialApi.h"

namespace contract {

using Ms = std::chrono::milliseconds;

// The far end of the line: the device the port talks to.
class Device {
 public:
  virtual ~Device() = default;
  // The device sends these bytes.
  virtual void Send(const std::string& bytes) = 0;
  // What has reached the device: up to `count` bytes, waiting at most
  // `patience` for them.
  virtual std::string Receive(std::size_t count, Ms patience) = 0;
  // The device takes nothing more until Receive: the port's writes back up.
  virtual void Stall() = 0;
  // The device goes away.
  virtual void HangUp() = 0;
};

// A port under test and its device.
class Line {
 public:
  virtual ~Line() = default;
  virtual platform::SerialApi& Api() = 0;
  virtual std::u16string Path() = 0;         // "\\.\COM7"
  virtual std::u16string MissingPath() = 0;  // a port that is not there
  virtual Device& Far() = 0;
  // Whether the line has modem lines to drive and read (a pseudo-terminal
  // has none).
  [[nodiscard]] virtual bool HasModemLines() const = 0;
  // Bytes a write must hold for the device's buffers to be full, so that a
  // stalled device really holds the write up.
  [[nodiscard]] virtual std::size_t BacklogBytes() const = 0;
};

struct LineKind {
  const char* name;
  std::function<std::unique_ptr<Line>()> make;
};

inline void PrintTo(const LineKind& kind, std::ostream* out) { *out << kind.name; }

inline std::string LineName(const ::testing::TestParamInfo<LineKind>& info) {
  return info.param.name;
}

class SerialContract : public ::testing::TestWithParam<LineKind> {
 protected:
  void SetUp() override;
  void TearDown() override;

  platform::SerialApi& Api() { return line_->Api(); }
  Device& Far() { return line_->Far(); }

  // Opens the line as the component does (exclusive, overlapped).
  HANDLE Open(const std::u16string& path);
  HANDLE NewEvent();
  void Close(HANDLE handle);

  bool SetTimeouts(DWORD interval, DWORD multiplier, DWORD constant, DWORD writeMultiplier = 0,
                   DWORD writeConstant = 0);
  COMSTAT Stat(DWORD* errors = nullptr);
  // Until the port holds `n` received bytes.
  bool WaitQueued(DWORD n);

  // Starts a read of `n` bytes into buffer_ with ov_: TRUE when it ended at once.
  BOOL StartRead(DWORD n);
  // Whether the operation of `ov` ended within `patience`.
  bool Ended(OVERLAPPED& ov, Ms patience);
  // The result of an ended operation: GetOverlappedResult's answer and count.
  BOOL Result(OVERLAPPED& ov, DWORD& count);
  std::string Read(DWORD count) const { return buffer_.substr(0, count); }

  std::unique_ptr<Line> line_;
  HANDLE port_ = INVALID_HANDLE_VALUE;
  OVERLAPPED ov_{};
  std::string buffer_;
  DWORD count_ = 0;

 private:
  std::vector<HANDLE> handles_;
};

}  // namespace contract
