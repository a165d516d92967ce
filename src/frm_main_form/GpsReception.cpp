#include "GpsReception.h"

#include <cstddef>

#include "frm_main_rules.h"
#include "kt_tool_1.h"
#include "platform/AnsiText.h"

namespace {

constexpr std::int32_t kLineFeed = 10;
constexpr std::int32_t kCarriageReturn = 13;
constexpr std::size_t kLineLimit = 255;
constexpr std::int32_t kSetOn = 5;  // the sentence that counts and sets the clock
constexpr std::int32_t kEndAfter = 7;

std::int64_t MillisecondsOfDay(std::int64_t hour, std::int64_t minute, std::int64_t second,
                               std::int64_t milliseconds) {
  return ((hour * 60 + minute) * 60 + second) * 1000 + milliseconds;
}

}  // namespace

bool GpsReception::EndsSentence(std::int32_t ch) const {
  return ch == kCarriageReturn && gps_data.compare(0, 6, "$GNGGA") == 0;
}

void GpsReception::TakeByte(std::int32_t ch) {
  if (ch == kCarriageReturn) {
    StartLine();
    return;
  }
  if (ch <= 0 || ch == kLineFeed) {
    return;
  }
  if (gps_data.size() < kLineLimit) {
    gps_data.push_back(static_cast<char>(ch));
  } else {
    gps_data_cut = true;
  }
}

void GpsReception::StartLine() {
  gps_data.clear();
  gps_data_cut = false;
}

std::int32_t GpsReception::CountSentence() { return ++recive_co; }

GpsReception::Verdict GpsReception::Judge(platform::Clock& clock) {
  Verdict verdict;
  // Only a sentence the receiver vouches for may move the clock: a damaged
  // or cut line, or the time of a receiver without a fix, is only logged.
  if (!SentenceCounts(gps_data, gps_data_cut)) {
    return verdict;
  }
  const std::u16string time_str = kanma_str_cut_hi(platform::AnsiToText(gps_data), 2).substr(0, 6);
  // The receiver's time of day is UTC: one instant on the nearest day,
  // shown and set as the PC's local time.
  const std::int64_t timeOfDay =
      MillisecondsOfDay(TwoDigitValue(time_str.substr(0, 2)), TwoDigitValue(time_str.substr(2, 2)),
                        TwoDigitValue(time_str.substr(4, 2)), 500);
  const SYSTEMTIME pc = clock.GetSystemTime();
  gps_utc = platform::UnixMsToSystemTime(
                NearestInstant(platform::SystemTimeToUnixMs(pc).value_or(0), timeOfDay))
                .value_or(SYSTEMTIME{});
  const SYSTEMTIME local = platform::UtcToLocalTime(gps_utc).value_or(gps_utc);
  gps_ji = local.wHour;
  gps_fun = local.wMinute;
  gps_byou = local.wSecond;
  ++time_set_count;
  verdict.counts = true;
  verdict.setClock = time_set_count == kSetOn;
  verdict.ends = time_set_count > kEndAfter;
  return verdict;
}

void GpsReception::SetClock(platform::Clock& clock, bool ownTime) {
  try {
    const SYSTEMTIME pc = clock.GetSystemTime();
    SYSTEMTIME SysTime = gps_utc;
    if (ownTime) {
      // The PC's own time with the fraction of the second cut off.
      SysTime = pc;
      SysTime.wMilliseconds = 0;
    }
    set_error = clock.SetSystemTime(SysTime);
    const auto setMs = platform::SystemTimeToUnixMs(SysTime);
    const auto pcMs = platform::SystemTimeToUnixMs(pc);
    clock_offset_ms = setMs && pcMs ? *setMs - *pcMs : 0;
  } catch (...) {
    // The clock setting never reports; set_error keeps its last value.
  }
}

void GpsReception::Reset() { *this = GpsReception(); }
