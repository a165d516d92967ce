// The simulators' command lines: what each option sets, and the mistakes
// that must end in a clear message instead of a running simulator.

#include <chrono>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "gps_sim/Options.h"
#include "relay_sim/Relay.h"

namespace {

using Args = std::vector<std::string>;
using std::chrono::milliseconds;

// Gives the C library's idea of an instant, read as UTC whatever the local time zone, for the
// parser's results to be compared with. Years go in counted from 1900 and months from 0.
std::int64_t Utc(int year, int month, int day, int hour, int minute, int second) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  return ::timegm(&tm);
}

TEST(GpsSimOptions, Defaults) {
  const auto parsed = gps_sim::ParseOptions({});
  // Asserted before the options are looked at: after an error their values say nothing about the
  // defaults.
  ASSERT_EQ(parsed.error, "");
  const auto& o = parsed.options;
  EXPECT_FALSE(o.port);
  EXPECT_EQ(o.name, "Prolific USB-to-Serial Comm Port (simulated)");
  EXPECT_EQ(o.rate, 9600u);
  EXPECT_FALSE(o.start);
  EXPECT_FALSE(o.count);
  EXPECT_FALSE(o.replay);
  EXPECT_FALSE(o.faults.checksum || o.faults.noFix || o.faults.hangupAfter);
  // Phase and jitter are unset by default, which is not the same as zero: "--jitter 0" counts as
  // given and is refused together with a replay.
  EXPECT_FALSE(o.phase);
  EXPECT_FALSE(o.jitter);
  EXPECT_FALSE(o.dateLast);
  EXPECT_FALSE(o.tellBursts);
  EXPECT_FALSE(o.help);
}

TEST(GpsSimOptions, WhatEachOptionSets) {
  struct Case {
    Args args;
    std::function<void(const gps_sim::Options&)> check;
  };
  // Values are accepted both as the next argument and after "=". The port name may be in lower
  // case, and --fault may be repeated, each one adding to those before. A replay can be combined
  // with a count and with hangup-after, though not with faults that damage the lines.
  const std::vector<Case> cases = {
      {{"--port", "COM12"}, [](const auto& o) { EXPECT_EQ(o.port, 12u); }},
      {{"--port=com7"}, [](const auto& o) { EXPECT_EQ(o.port, 7u); }},
      {{"--name", "GPS (u-blox 8)"}, [](const auto& o) { EXPECT_EQ(o.name, "GPS (u-blox 8)"); }},
      {{"--rate", "0"}, [](const auto& o) { EXPECT_EQ(o.rate, 0u); }},
      {{"--rate=115200"}, [](const auto& o) { EXPECT_EQ(o.rate, 115200u); }},
      {{"--count", "8"}, [](const auto& o) { EXPECT_EQ(o.count, 8u); }},
      {{"--start", "2026-12-15T03:15:22Z"},
       [](const auto& o) { EXPECT_EQ(o.start, Utc(2026, 12, 15, 3, 15, 22)); }},
      {{"--replay", "capture.nmea", "--count", "2"},
       [](const auto& o) {
         EXPECT_EQ(o.replay, "capture.nmea");
         EXPECT_EQ(o.count, 2u);
       }},
      {{"--replay", "c.nmea", "--fault", "hangup-after=4"},
       [](const auto& o) { EXPECT_EQ(o.faults.hangupAfter, 4u); }},
      {{"--fault", "checksum", "--fault=lf-only", "--fault", "no-fix"},
       [](const auto& o) {
         EXPECT_TRUE(o.faults.checksum);
         EXPECT_TRUE(o.faults.lfOnly);
         EXPECT_TRUE(o.faults.noFix);
         EXPECT_FALSE(o.faults.junk);
       }},
      {{"--phase", "0.15", "--jitter=0.05", "--date-last", "--tell-bursts"},
       [](const auto& o) {
         EXPECT_EQ(o.phase, milliseconds(150));
         EXPECT_EQ(o.jitter, milliseconds(50));
         EXPECT_TRUE(o.dateLast);
         EXPECT_TRUE(o.tellBursts);
       }},
      {{"--start", "2026-12-15T03:15:22Z", "--phase", "0.7"},
       [](const auto& o) {
         EXPECT_TRUE(o.start);
         EXPECT_EQ(o.phase, milliseconds(700));
       }},
      {{"--help"}, [](const auto& o) { EXPECT_TRUE(o.help); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const auto parsed = gps_sim::ParseOptions(c.args);
    // An error ends the whole test here, so that no check runs on options that were refused.
    ASSERT_EQ(parsed.error, "");
    c.check(parsed.options);
  }
}

TEST(GpsSimOptions, MistakesAreRefusedWithTheOptionNamed) {
  struct Case {
    Args args;
    const char* mentions;
  };
  // Several cases sit just past a limit: a name of 201 characters, a rate of 4000001, a count of
  // 0, COM0. Others look almost right: COM012 has a leading zero, and 29 February 2026 does not
  // exist. The conflict with --replay is found in either order of the options.
  const std::vector<Case> cases = {
      {{"--bogus"}, "--bogus"},
      {{"stray"}, "stray"},
      {{"--port"}, "--port"},
      {{"--port", "12"}, "--port"},
      {{"--port", "COM0"}, "--port"},
      {{"--port", "COM012"}, "--port"},
      {{"--port", "LPT1"}, "--port"},
      {{"--name", ""}, "name"},
      {{"--name", "two\nlines"}, "name"},
      {{"--name", std::string(201, 'x')}, "name"},
      {{"--rate", "-1"}, "--rate"},
      {{"--rate", "9600bps"}, "--rate"},
      {{"--rate", "4000001"}, "--rate"},
      {{"--count", "0"}, "--count"},
      {{"--count", ""}, "--count"},
      {{"--start", "2026-12-15 03:15:22"}, "--start"},
      {{"--start", "2026-02-29T00:00:00Z"}, "--start"},
      {{"--fault", "everything"}, "everything"},
      {{"--fault", "hangup-after=0"}, "hangup-after"},
      {{"--replay", ""}, "--replay"},
      {{"--replay", "c.nmea", "--fault", "junk"}, "--replay"},
      {{"--replay", "c.nmea", "--start", "2026-12-15T03:15:22Z"}, "--replay"},
      {{"--replay", "c.nmea", "--phase", "0.2"}, "--replay"},
      {{"--jitter", "0", "--replay", "c.nmea"}, "--replay"},
      {{"--replay", "c.nmea", "--date-last"}, "--replay"},
      {{"--date-last=yes"}, "--date-last"},
      {{"--replay", "c.nmea", "--tell-bursts"}, "--replay"},
      {{"--tell-bursts=1"}, "--tell-bursts"},
      {{"--phase"}, "--phase"},
      {{"--help=yes"}, "--help"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const auto parsed = gps_sim::ParseOptions(c.args);
    // None of the expected texts is empty, so a command line that is wrongly accepted fails here
    // as well: nothing can be found in an empty message.
    EXPECT_NE(parsed.error.find(c.mentions), std::string::npos) << parsed.error;
  }
}

// Both take seconds to the millisecond, each up to its own limit.
TEST(GpsSimOptions, PhaseAndJitterTakeSecondsWithUpToThreeDecimals) {
  struct Case {
    const char* option;
    const char* value;
    std::optional<milliseconds> taken;  // none: refused
  };
  // It is the text that is judged, not just the number: "0.1500" is refused although it equals
  // "0.150", and "-0" although it is zero. The limits differ: a phase goes up to 0.999, a jitter
  // up to 0.2, so 0.201 is too much for a jitter but would do as a phase.
  const std::vector<Case> cases = {
      {"--phase", "0", milliseconds(0)},       {"--phase", "0.15", milliseconds(150)},
      {"--phase", "0.150", milliseconds(150)}, {"--phase", "0.7", milliseconds(700)},
      {"--phase", "0.84", milliseconds(840)},  {"--phase", "0.001", milliseconds(1)},
      {"--phase", "0.999", milliseconds(999)}, {"--jitter", "0", milliseconds(0)},
      {"--jitter", "0.005", milliseconds(5)},  {"--jitter", "0.05", milliseconds(50)},
      {"--jitter", "0.2", milliseconds(200)},  {"--jitter", "0.200", milliseconds(200)},
      {"--phase", "1", std::nullopt},          {"--phase", "1.0", std::nullopt},
      {"--phase", "-0.1", std::nullopt},       {"--phase", "-0", std::nullopt},
      {"--phase", "+0.1", std::nullopt},       {"--phase", "abc", std::nullopt},
      {"--phase", "", std::nullopt},           {"--phase", "0.1505", std::nullopt},
      {"--phase", "0.1500", std::nullopt},     {"--phase", "0.", std::nullopt},
      {"--phase", ".5", std::nullopt},         {"--phase", ".", std::nullopt},
      {"--phase", "0,5", std::nullopt},        {"--phase", "0.5.1", std::nullopt},
      {"--phase", "1e-1", std::nullopt},       {"--phase", "0.3s", std::nullopt},
      {"--phase", " 0.3", std::nullopt},       {"--jitter", "0.201", std::nullopt},
      {"--jitter", "0.25", std::nullopt},      {"--jitter", "1", std::nullopt},
      {"--jitter", "-0.05", std::nullopt},     {"--jitter", "0.0001", std::nullopt},
      {"--jitter", "x", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.option) + " \"" + c.value + "\"");
    const auto parsed = gps_sim::ParseOptions({c.option, c.value});
    const bool phase = std::string_view(c.option) == "--phase";
    // Tests whether a value is expected, not whether it is nonzero, so the cases with
    // milliseconds(0) take this branch.
    if (c.taken) {
      ASSERT_EQ(parsed.error, "");
      // Both sides are optionals, so an option that was parsed without error but left unset does
      // not equal an expected zero.
      EXPECT_EQ(phase ? parsed.options.phase : parsed.options.jitter, c.taken);
      EXPECT_FALSE(phase ? parsed.options.jitter : parsed.options.phase) << "the other one set";
    } else {
      // rfind with position 0 can match only at the very start, so this asks whether the message
      // begins with the option's name and the words after it.
      EXPECT_EQ(parsed.error.rfind(std::string(c.option) + " wants seconds from 0 to ", 0), 0u)
          << parsed.error;
      // The refused value must be quoted as typed, such as not "0.25". For an empty value the
      // message has to show the empty quotes.
      EXPECT_NE(parsed.error.find(std::string("not \"") + c.value + "\""), std::string::npos)
          << parsed.error;
    }
  }
}

TEST(ParseUtcInstant, AgreesWithTheCLibrary) {
  struct Case {
    const char* text;
    int y, mo, d, h, mi, s;
  };
  // The last case is second 2147483648 since 1970, one more than a signed 32-bit number holds, so
  // a narrower type on the way would show. The first and last seconds of the accepted years 2000
  // to 2099 are here too.
  const Case cases[] = {
      {"2026-12-15T03:15:22Z", 2026, 12, 15, 3, 15, 22},
      {"2000-01-01T00:00:00Z", 2000, 1, 1, 0, 0, 0},
      {"2024-02-29T23:59:59Z", 2024, 2, 29, 23, 59, 59},
      {"2099-12-31T23:59:59Z", 2099, 12, 31, 23, 59, 59},
      {"2038-01-19T03:14:08Z", 2038, 1, 19, 3, 14, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(gps_sim::ParseUtcInstant(c.text), Utc(c.y, c.mo, c.d, c.h, c.mi, c.s));
  }
}

TEST(ParseUtcInstant, RefusesWhatIsNotOneRealInstant) {
  // The last second of 1999 and the first of 2100 lie one second outside the accepted range on
  // either side. The others lack the "Z", use another zone or a lower-case "t", miss a digit,
  // begin with a space, or name a month, day, hour, minute or second that does not exist. Second
  // 60 is refused even though UTC has leap seconds.
  for (const char* text :
       {"", "2026-12-15T03:15:22", "2026-12-15T03:15:22+09:00", "2026-12-15t03:15:22Z",
        "2026-12-15T3:15:22Z", "2026-13-01T00:00:00Z", "2026-00-10T00:00:00Z",
        "2026-04-31T00:00:00Z", "2100-02-29T00:00:00Z", "2026-12-15T24:00:00Z",
        "2026-12-15T23:60:00Z", "2026-12-15T23:59:60Z", "1999-12-31T23:59:59Z",
        "2100-01-01T00:00:00Z", "20x6-12-15T03:15:22Z", " 2026-12-15T03:15:22Z"}) {
    EXPECT_FALSE(gps_sim::ParseUtcInstant(text)) << text;
  }
}

TEST(RelaySimOptions, WhatEachOptionSets) {
  // Not const, as the same variable takes the second result below.
  auto parsed = relay_sim::ParseOptions({});
  ASSERT_EQ(parsed.error, "");
  EXPECT_EQ(parsed.options.name, "USB Serial Relay (simulated)");
  EXPECT_NE(parsed.options.name.find("Serial"), std::string::npos)
      << "the program picks the relay's port by this word";
  EXPECT_FALSE(parsed.options.port);
  EXPECT_FALSE(parsed.options.state);

  parsed = relay_sim::ParseOptions({"--port=COM21", "--name", "Relay X", "--state"});
  ASSERT_EQ(parsed.error, "");
  EXPECT_EQ(parsed.options.port, 21u);
  // The parser doesn't insist on the word "Serial": a name without it is taken as given, and
  // choosing one the program will recognise is left to the user.
  EXPECT_EQ(parsed.options.name, "Relay X");
  EXPECT_TRUE(parsed.options.state);
}

TEST(RelaySimOptions, MistakesAreRefusedWithTheOptionNamed) {
  struct Case {
    Args args;
    const char* mentions;
  };
  // --rate is an option of the GPS simulator alone and is unknown here. "COM" lacks its number,
  // --state takes no value, and a name made of a tab is refused.
  const std::vector<Case> cases = {
      {{"--bogus"}, "--bogus"},   {{"--port", "COM"}, "--port"}, {{"--port"}, "--port"},
      {{"--state=1"}, "--state"}, {{"--name", "\t"}, "name"},    {{"--rate", "9600"}, "--rate"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const auto parsed = relay_sim::ParseOptions(c.args);
    // As with the GPS simulator, an empty message fails this, so each mistake has to be refused
    // and the text has to point at its cause.
    EXPECT_NE(parsed.error.find(c.mentions), std::string::npos) << parsed.error;
  }
}

}  // namespace
