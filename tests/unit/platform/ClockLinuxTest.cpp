// The PC's zone rules in chosen zones (TZ), the dry-run clock's report, the
// check for missing zone information, and reading the machine's clock.
// Nothing here sets the machine's clock.

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <tuple>

#include <gtest/gtest.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include "ClockCapability.h"
#include "ScopedEnv.h"
#include "linux/SystemClock.h"
#include "platform/Clock.h"

namespace platform {
namespace {

using test_support::ScopedEnv;

SYSTEMTIME Time(WORD year, WORD month, WORD day, WORD hour, WORD minute, WORD second,
                WORD milliseconds, WORD dayOfWeek = 0) {
  return SYSTEMTIME{year, month, dayOfWeek, day, hour, minute, second, milliseconds};
}

std::string Text(const SYSTEMTIME& t) {
  char text[64];
  std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u.%03u", unsigned{t.wYear},
                unsigned{t.wMonth}, unsigned{t.wDay}, unsigned{t.wHour}, unsigned{t.wMinute},
                unsigned{t.wSecond}, unsigned{t.wMilliseconds});
  return text;
}

// An instant and its local time in a zone.
struct ZoneCase {
  const char* zone;
  SYSTEMTIME utc;
  SYSTEMTIME local;  // wDayOfWeek: the local weekday
};

const ZoneCase kZoneCases[] = {
    {"Asia/Tokyo", Time(2024, 5, 10, 3, 15, 22, 500), Time(2024, 5, 10, 12, 15, 22, 500, 5)},
    {"Asia/Tokyo", Time(2024, 12, 31, 15, 0, 1, 500), Time(2025, 1, 1, 0, 0, 1, 500, 3)},
    {"JST-9", Time(2024, 2, 29, 3, 15, 22, 500), Time(2024, 2, 29, 12, 15, 22, 500, 4)},
    {"UTC", Time(2024, 5, 10, 3, 15, 22, 500), Time(2024, 5, 10, 3, 15, 22, 500, 5)},
    // West of UTC, in summer and in winter time.
    {"America/New_York", Time(2024, 7, 1, 3, 15, 22, 500), Time(2024, 6, 30, 23, 15, 22, 500, 0)},
    {"America/New_York", Time(2024, 1, 15, 3, 15, 22, 500), Time(2024, 1, 14, 22, 15, 22, 500, 0)},
    // East of UTC by a quarter hour off the hour.
    {"Asia/Kathmandu", Time(2024, 5, 10, 23, 0, 0, 0), Time(2024, 5, 11, 4, 45, 0, 0, 6)},
    // Summer time ends 2024-10-27 at 01:00 UTC: 02:30 comes twice.
    {"Europe/Berlin", Time(2024, 10, 27, 0, 30, 0, 500), Time(2024, 10, 27, 2, 30, 0, 500, 0)},
    {"Europe/Berlin", Time(2024, 10, 27, 1, 30, 0, 500), Time(2024, 10, 27, 2, 30, 0, 500, 0)},
    // It begins 2024-03-31 at 01:00 UTC: 02:00 to 02:59 never come.
    {"Europe/Berlin", Time(2024, 3, 31, 0, 59, 59, 999), Time(2024, 3, 31, 1, 59, 59, 999, 0)},
    {"Europe/Berlin", Time(2024, 3, 31, 1, 0, 0, 0), Time(2024, 3, 31, 3, 0, 0, 0, 0)},
};

TEST(ZoneRules, GiveTheLocalTimeOfAnInstant) {
  for (const auto& c : kZoneCases) {
    SCOPED_TRACE(std::string(c.zone) + " " + Text(c.utc));
    const ScopedEnv zone("TZ", c.zone);
    const auto local = UtcToLocalTime(c.utc);
    ASSERT_TRUE(local.has_value());
    EXPECT_EQ(Text(*local), Text(c.local));
    EXPECT_EQ(local->wDayOfWeek, c.local.wDayOfWeek);
  }
}

TEST(ZoneRules, GiveTheInstantOfALocalTimeThatComesOnce) {
  for (const auto& c : kZoneCases) {
    SCOPED_TRACE(std::string(c.zone) + " " + Text(c.local));
    const ScopedEnv zone("TZ", c.zone);
    const auto utc = LocalTimeToUtc(c.local);
    ASSERT_TRUE(utc.has_value());
    if (std::string(c.zone) == "Europe/Berlin" && c.local.wMonth == 10) {
      // The repeated half hour: either reading names a real instant.
      EXPECT_TRUE(Text(*utc) == "2024-10-27 00:30:00.500" ||
                  Text(*utc) == "2024-10-27 01:30:00.500")
          << Text(*utc);
    } else {
      EXPECT_EQ(Text(*utc), Text(c.utc));
    }
  }
}

// Keeps what had been written at each flush.
class FlushRecorder : public std::stringbuf {
 public:
  std::string flushed;

 protected:
  int sync() override {
    flushed = str();
    return 0;
  }
};

TEST(DryRunClock, ReportsEachSettingAsLocalTimeOnOneFlushedLine) {
  const ScopedEnv zone("TZ", "Asia/Tokyo");
  const struct {
    SYSTEMTIME utc;
    const char* line;
    BOOL result;
  } cases[] = {
      {Time(2024, 3, 5, 3, 15, 22, 500), "SetLocalTime 2024-03-05 12:15:22.500\n", TRUE},
      {Time(2025, 1, 1, 18, 4, 5, 6), "SetLocalTime 2025-01-02 03:04:05.006\n", TRUE},
      {Time(2024, 12, 30, 15, 0, 1, 0), "SetLocalTime 2024-12-31 00:00:01.000\n", TRUE},
      // What no clock takes is shown as it came, and fails as the real call.
      {Time(2024, 1, 2, 84, 15, 22, 500), "SetLocalTime 2024-01-02 84:15:22.500\n", FALSE},
      {Time(2023, 2, 29, 9, 0, 0, 500), "SetLocalTime 2023-02-29 09:00:00.500\n", FALSE},
      // Linux counts its clock's nanoseconds in 64 bits: to 2262-04-11
      // 23:47:16 UTC, and not a second more, nor before 1970.
      {Time(2262, 4, 11, 23, 47, 16, 0), "SetLocalTime 2262-04-12 08:47:16.000\n", TRUE},
      {Time(2262, 4, 11, 23, 47, 17, 0), "SetLocalTime 2262-04-12 08:47:17.000\n", FALSE},
      {Time(9999, 12, 31, 0, 0, 0, 0), "SetLocalTime 9999-12-31 09:00:00.000\n", FALSE},
      {Time(1969, 12, 31, 23, 59, 59, 0), "SetLocalTime 1970-01-01 08:59:59.000\n", FALSE},
  };
  FlushRecorder buffer;
  std::ostream out(&buffer);
  out.fill('*');
  const auto clock = MakeDryRunClock(out);
  std::string expected;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(clock->SetSystemTime(c.utc), c.result);
    expected += c.line;
    EXPECT_EQ(buffer.flushed, expected);
  }
  EXPECT_EQ(out.fill(), '*');
}

std::int64_t RealtimeMs() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

TEST(SystemClock, ReadsNowInUtcAndAsLocalTime) {
  for (const char* name : {"Asia/Tokyo", "America/New_York"}) {
    SCOPED_TRACE(name);
    const ScopedEnv zone("TZ", name);
    for (const auto& clock : {MakeSystemClock(), MakeDryRunClock(std::cout)}) {
      const std::int64_t before = RealtimeMs();
      const SYSTEMTIME now = clock->GetSystemTime();
      const SYSTEMTIME local = clock->GetLocalTime();
      const std::int64_t after = RealtimeMs();
      const auto nowMs = SystemTimeToUnixMs(now);
      ASSERT_TRUE(nowMs.has_value()) << Text(now);
      EXPECT_LE(before, *nowMs);
      EXPECT_LE(*nowMs, after);
      const auto localMs = SystemTimeToUnixMs(*LocalTimeToUtc(local));
      ASSERT_TRUE(localMs.has_value()) << Text(local);
      EXPECT_LE(before, *localMs);
      EXPECT_LE(*localMs, after);
    }
  }
}

// A folder with a zone file and a file that is none.
class ZoneFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "tolvane-zones-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    std::filesystem::create_directories(dir_ + "/Asia");
    std::ofstream(dir_ + "/Asia/Tokyo", std::ios::binary) << "TZif2 and the rest";
    std::ofstream(dir_ + "/localtime", std::ios::binary) << "TZif2 and the rest";
    std::ofstream(dir_ + "/garbage", std::ios::binary) << "not a zone";
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string dir_;
};

TEST_F(ZoneFiles, LocalTimeFallsBackToUtcOnlyWithoutZoneInformation) {
  const struct {
    std::optional<std::string> tz;
    const char* localtime;  // inside the folder
    bool known;
  } cases[] = {
      {std::nullopt, "localtime", true},
      {std::nullopt, "missing", false},
      {std::nullopt, "garbage", false},
      {std::string(":"), "missing", false},
      {std::string(""), "missing", true},  // an empty TZ asks for UTC
      {std::string("Asia/Tokyo"), "missing", true},
      {std::string(":Asia/Tokyo"), "missing", true},
      {std::string("Asia/Atlantis"), "localtime", false},
      {std::string("garbage"), "localtime", false},
      {"/" + std::string("nowhere/zone"), "localtime", false},
      // Rules written out need no file.
      {std::string("JST-9"), "missing", true},
      {std::string("<+0545>-5:45"), "missing", true},
      {std::string("CET-1CEST,M3.5.0,M10.5.0/3"), "missing", true},
      {std::string("UTC"), "missing", true},
      {std::string("JS-9"), "missing", false},
      {std::string("JST"), "missing", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tz.value_or("(unset)") + " " + c.localtime);
    const std::string problem = linux_os::ZoneProblem(c.tz, dir_, dir_ + "/" + c.localtime);
    EXPECT_EQ(problem.empty(), c.known) << problem;
    if (!c.known) {
      EXPECT_NE(problem.find("local time is UTC"), std::string::npos) << problem;
    }
  }
  // The real zone database.
  EXPECT_EQ(linux_os::ZoneProblem(std::string("Asia/Tokyo"), "/usr/share/zoneinfo", "/nowhere"),
            "");
}

// Every test program drops it before main (tests/support): a real setter
// reached by mistake fails instead of moving this machine's clock.
TEST(TestPrograms, HoldNoRightToSetTheClockNorPassItOn) {
  const auto found =
      test_support::ClockCapabilityIn(test_support::OwnStatus(), {"CapPrm", "CapEff", "CapBnd"});
  EXPECT_EQ(found.setsFound, 3);
  EXPECT_FALSE(found.anyHolds);
}

// Nor can they ask this machine's time service, which sets the clock for a
// root caller however few capabilities it holds: the system bus they and
// their children see is none (tests/support), unless a test brings its own.
TEST(TestPrograms, ReachNoSystemBusButTheirOwn) {
  EXPECT_STREQ(std::getenv("DBUS_SYSTEM_BUS_ADDRESS"), test_support::kNoSystemBus);
  sd_bus* bus = nullptr;
  EXPECT_LT(sd_bus_open_system(&bus), 0);
  sd_bus_unref(bus);
}

}  // namespace
}  // namespace platform
