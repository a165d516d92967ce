// Local date and time to and from the instant that clock_settime takes, in
// fixed time zones. Nothing here sets the machine's clock.

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <tuple>

#include <gtest/gtest.h>

#include "platform/Clock.h"

namespace platform {
namespace {

// Switches TZ for one scope and restores it after. Deliberately no tzset():
// the conversions must follow TZ as it is when they run.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* zone) {
    if (const char* old = std::getenv("TZ")) {
      old_ = old;
    }
    ::setenv("TZ", zone, 1);
  }
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;
  ~ScopedTimeZone() {
    if (old_) {
      ::setenv("TZ", old_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
  }

 private:
  std::optional<std::string> old_;
};

constexpr const char* kJapan = "JST-9";
constexpr const char* kUtc = "UTC0";
constexpr const char* kCentralEurope = "CET-1CEST,M3.5.0,M10.5.0/3";

SYSTEMTIME Time(WORD year, WORD month, WORD day, WORD hour, WORD minute, WORD second,
                WORD milliseconds, WORD dayOfWeek = 0) {
  return SYSTEMTIME{year, month, dayOfWeek, day, hour, minute, second, milliseconds};
}

std::string Text(const SYSTEMTIME& t) {
  return std::to_string(t.wYear) + "-" + std::to_string(t.wMonth) + "-" + std::to_string(t.wDay) +
         " " + std::to_string(t.wHour) + ":" + std::to_string(t.wMinute) + ":" +
         std::to_string(t.wSecond) + "." + std::to_string(t.wMilliseconds);
}

// Local times and the instants they name (seconds since 1970 UTC).
struct Conversion {
  const char* zone;
  SYSTEMTIME local;  // wDayOfWeek: the weekday it falls on
  std::time_t seconds;
  long nanoseconds;
};

const Conversion kConversions[] = {
    {kUtc, Time(2000, 1, 1, 0, 0, 0, 0, 6), 946684800, 0},
    {kJapan, Time(2000, 1, 1, 9, 0, 0, 0, 6), 946684800, 0},
    {kJapan, Time(2024, 2, 29, 12, 15, 22, 500, 4), 1709176522, 500'000'000},
    {kJapan, Time(2025, 1, 1, 0, 59, 59, 999, 3), 1735660799, 999'000'000},
    {kUtc, Time(1970, 1, 1, 0, 0, 0, 0, 4), 0, 0},
    {kUtc, Time(2038, 1, 19, 3, 14, 8, 0, 2), 2147483648, 0},  // past 32-bit seconds
    // Summer time comes from the zone's rules, not from the caller.
    {kCentralEurope, Time(2024, 7, 1, 12, 0, 0, 0, 1), 1719828000, 0},
    {kCentralEurope, Time(2024, 1, 15, 12, 0, 0, 0, 1), 1705316400, 0},
};

TEST(LocalTimeToTimespec, NamesTheInstantInTheCurrentZone) {
  for (const auto& c : kConversions) {
    SCOPED_TRACE(std::string(c.zone) + " " + Text(c.local));
    const ScopedTimeZone zone(c.zone);
    SYSTEMTIME anyWeekday = c.local;
    anyWeekday.wDayOfWeek = 5;  // ignored, as Windows ignores it
    const auto instant = LocalTimeToTimespec(anyWeekday);
    ASSERT_TRUE(instant.has_value());
    EXPECT_EQ(instant->tv_sec, c.seconds);
    EXPECT_EQ(instant->tv_nsec, c.nanoseconds);
  }
}

TEST(TimespecToLocalTime, GivesTheLocalFieldsAndWeekday) {
  for (const auto& c : kConversions) {
    SCOPED_TRACE(std::string(c.zone) + " " + Text(c.local));
    const ScopedTimeZone zone(c.zone);
    // Nanoseconds below the millisecond are cut, never rounded up.
    const SYSTEMTIME local = TimespecToLocalTime(timespec{c.seconds, c.nanoseconds + 999'999});
    EXPECT_EQ(Text(local), Text(c.local));
    EXPECT_EQ(local.wDayOfWeek, c.local.wDayOfWeek);
  }
}

TEST(LocalTimeToTimespec, RefusesWhatNoClockCouldBeSetTo) {
  const struct {
    const char* zone;
    SYSTEMTIME local;
  } cases[] = {
      {kJapan, Time(2024, 2, 30, 12, 0, 0, 0)},
      {kUtc, Time(2024, 2, 30, 12, 0, 0, 0)},
      {kJapan, Time(2023, 2, 29, 12, 0, 0, 0)},
      {kJapan, Time(2024, 4, 31, 12, 0, 0, 0)},
      {kJapan, Time(2024, 13, 1, 12, 0, 0, 0)},
      {kUtc, Time(2024, 0, 1, 12, 0, 0, 0)},
      {kJapan, Time(2024, 1, 0, 12, 0, 0, 0)},
      {kJapan, Time(2024, 1, 1, 24, 0, 0, 0)},
      {kJapan, Time(2024, 1, 1, 12, 60, 0, 0)},
      {kJapan, Time(2024, 1, 1, 12, 0, 60, 0)},
      {kJapan, Time(2024, 1, 1, 12, 0, 0, 1000)},
      {kUtc, Time(1969, 12, 31, 23, 59, 59, 0)},
      // Valid on Windows, but before 1970 in UTC, where clock_settime ends.
      {kJapan, Time(1970, 1, 1, 8, 59, 59, 0)},
  };
  for (const auto& c : cases) {
    const ScopedTimeZone zone(c.zone);
    EXPECT_FALSE(LocalTimeToTimespec(c.local).has_value()) << c.zone << " " << Text(c.local);
  }
}

std::time_t RealtimeSeconds() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return now.tv_sec;
}

TEST(SystemClock, ReadsTheLocalTimeOfNow) {
  for (const char* name : {kJapan, kUtc}) {
    SCOPED_TRACE(name);
    const ScopedTimeZone zone(name);
    const auto clock = MakeSystemClock();
    // The clock reads CLOCK_REALTIME; std::time() may read a coarser copy
    // that lags it by a tick, which shows as a second behind at a boundary.
    const std::time_t before = RealtimeSeconds();
    const SYSTEMTIME now = clock->GetLocalTime();
    const std::time_t after = RealtimeSeconds();
    const auto instant = LocalTimeToTimespec(now);
    ASSERT_TRUE(instant.has_value()) << Text(now);
    EXPECT_LE(before, instant->tv_sec);
    EXPECT_LE(instant->tv_sec, after);
    std::tm local{};
    ::localtime_r(&instant->tv_sec, &local);
    EXPECT_EQ(now.wDayOfWeek, local.tm_wday);
  }
}

}  // namespace
}  // namespace platform
