/*
 * Reduces the delays gathered by Add to a median and a spread, then words them for a person.
 * Result sorts a copy, so it can be asked while bursts still arrive; the line and the refusal are
 * built from its answer alone.
 */
#include "Calibration.h"

#include <algorithm>

#include "ClockText.h"
#include "ReceiverDelay.h"

namespace {

// Microseconds to the nearest millisecond, halves away from zero.
std::int64_t NearestMs(std::int64_t us) { return (us >= 0 ? us + 500 : us - 500) / 1000; }

}  // namespace

std::int32_t CalibrationResult::DelayMs() const {
  return static_cast<std::int32_t>(NearestMs(medianUs));
}

CalibrationResult Calibration::Result() const {
  CalibrationResult result;
  result.bursts = Count();
  if (delays_.empty()) {
    return result;
  }
  std::vector<std::int64_t> sorted = delays_;
  std::sort(sorted.begin(), sorted.end());
  const std::size_t n = sorted.size();
  result.medianUs = n % 2 == 1 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
  // The middle 90%: a twentieth of the bursts off each end.
  const std::size_t cut = n / 20;
  // With 300 bursts the cut is 15, so this is half of sorted[284] - sorted[15]; below 20 bursts
  // the cut is 0 and the full range counts.
  result.spreadUs = (sorted[n - 1 - cut] - sorted[cut]) / 2;
  return result;
}

std::string CalibrationLine(const CalibrationResult& result) {
  const std::int32_t ms = result.DelayMs();
  return "Receiver delay " + (ms < 0 ? SignedSeconds(ms) : Seconds(ms)) + " s (median of " +
         std::to_string(result.bursts) + " bursts, spread \u00b1" +
         Seconds(NearestMs(result.spreadUs)) + " s)";
}

std::string CalibrationRefusal(const CalibrationResult& result) {
  // Checked first: without bursts the spread and delay are zero and would pass both tests below.
  if (result.bursts == 0) {
    return "no burst began where its start could be seen";
  }
  if (result.spreadUs > kMaxSpreadUs) {
    return "its bursts start too unevenly (spread \u00b1" + Seconds(NearestMs(result.spreadUs)) +
           " s, more than \u00b1" + Seconds(kMaxSpreadUs / 1000) + " s)";
  }
  // Judged after rounding: a median of -400 us becomes 0 and passes.
  if (result.DelayMs() < 0 || result.DelayMs() > kMaxReceiverDelayMs) {
    return "the delay is not within 0 to 0.999 s: is the PC's clock right?";
  }
  return {};
}
