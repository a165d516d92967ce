// Measuring the receiver's delay once: for each burst whose start was seen,
// its first byte against the PC's clock, which must be right (kept by NTP)
// for this. The delay is the median; how steady it is, half the range of
// the middle 90% of the bursts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct CalibrationResult {
  std::int32_t bursts = 0;
  std::int64_t medianUs = 0;
  std::int64_t spreadUs = 0;
  // The median to the millisecond, as it is stored.
  [[nodiscard]] std::int32_t DelayMs() const;
};

// A delay that varies more than this from burst to burst would set the
// clock no better than the half-second rule does without one.
inline constexpr std::int64_t kMaxSpreadUs = 50'000;

class Calibration {
 public:
  explicit Calibration(std::int32_t bursts) : wanted_(bursts) {}

  // One burst: its first byte minus its UTC second, by the PC's clock.
  void Add(std::int64_t delayUs) { delays_.push_back(delayUs); }
  [[nodiscard]] std::int32_t Wanted() const { return wanted_; }
  [[nodiscard]] std::int32_t Count() const { return static_cast<std::int32_t>(delays_.size()); }
  [[nodiscard]] bool Done() const { return Count() >= wanted_; }
  // Of the bursts so far (none: all zero).
  [[nodiscard]] CalibrationResult Result() const;

 private:
  std::int32_t wanted_;
  std::vector<std::int64_t> delays_;
};

// "Receiver delay 0.137 s (median of 300 bursts, spread ±0.004 s)"
std::string CalibrationLine(const CalibrationResult& result);
// Why the result must not be stored; empty when it may be.
std::string CalibrationRefusal(const CalibrationResult& result);
