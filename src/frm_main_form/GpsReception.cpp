#include "GpsReception.h"

#include <chrono>
#include <cstddef>
#include <cstdio>

#include "frm_main_rules.h"
#include "kt_tool_1.h"
#include "platform/AnsiText.h"

namespace {

constexpr std::int32_t kLineFeed = 10;
constexpr std::int32_t kCarriageReturn = 13;
constexpr std::size_t kLineLimit = 255;
constexpr std::int32_t kSetOn = 5;  // the sentence that counts and sets the clock
constexpr std::int32_t kEndAfter = 7;

constexpr std::int64_t VersionDay() {
  using namespace std::chrono;
  constexpr year_month_day date{year{TOLVANE_VERSION_YEAR}, month{TOLVANE_VERSION_MONTH},
                                day{TOLVANE_VERSION_DAY}};
  static_assert(date.ok(), "TOLVANE_VERSION_DATE is no calendar date");
  return sys_days{date}.time_since_epoch().count();
}

std::string DateText(const SYSTEMTIME& time) {
  char text[32];
  std::snprintf(text, sizeof text, "%04u-%02u-%02u", unsigned{time.wYear}, unsigned{time.wMonth},
                unsigned{time.wDay});
  return text;
}

}  // namespace

const std::int64_t GpsReception::kVersionDay = VersionDay();

bool GpsReception::EndsSentence(std::int32_t ch) const {
  return ch == kCarriageReturn && gps_data.compare(0, 6, "$GNGGA") == 0;
}

void GpsReception::TakeByte(std::int32_t ch) {
  if (ch == kCarriageReturn) {
    if (auto date = DateOfSentence(gps_data, gps_data_cut)) {
      gps_date = date;
    }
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
  // The receiver's time of day is UTC: one instant, shown and set as the
  // PC's local time, on the receiver's own date where it gave one for this
  // very second, else on the day nearest the PC's clock.
  const std::int32_t second = SecondOfDay(time_str);
  const std::int64_t timeOfDay = second * 1000LL + 500;
  const std::int64_t pcMs = platform::SystemTimeToUnixMs(clock.GetSystemTime()).value_or(0);
  std::int64_t instant = 0;
  if (gps_date && gps_date->second == second && gps_date->day >= kVersionDay) {
    instant = gps_date->day * kDayMs + timeOfDay;
    gps_utc_undated = false;
  } else {
    instant = NearestInstant(pcMs, timeOfDay);
    gps_utc_undated = pcMs < kVersionDay * kDayMs;
  }
  gps_utc = platform::UnixMsToSystemTime(instant).value_or(SYSTEMTIME{});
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
    clock_refusal.clear();
    if (!ownTime && gps_utc_undated) {
      // The time of day is right, the date is the PC's, and that is wrong.
      set_error = FALSE;
      clock_offset_ms.reset();
      clock_refusal = "the PC's date, " + DateText(clock.GetLocalTime()) +
                      ", is before this version's, " + TOLVANE_VERSION_DATE +
                      ", and the receiver gave no date that can be right";
      return;
    }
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
    clock_offset_ms = setMs && pcMs ? std::optional(*setMs - *pcMs) : std::nullopt;
  } catch (...) {
    // The clock setting never reports; set_error keeps its last value.
  }
}

void GpsReception::Reset() { *this = GpsReception(); }
