// The receiver's sentences: which count, the time and the date they carry,
// and the day a time of day falls on. Pure functions with table tests.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The value of a two-character piece of a time field: 0 to 99 when both are
// decimal digits, 0 otherwise (the receiver sends digits only there).
std::uint16_t TwoDigitValue(std::u16string_view piece);

// Whether a sentence's checksum holds. Once there is a "*", exactly two hex
// digits must follow it and end the line, and they must equal the XOR of
// the characters between the leading "$" and the "*". A sentence without
// any "*" passes: it carries nothing to hold against.
bool NmeaChecksumOk(std::string_view sentence);

// Whether a GGA time field is a UTC time of day: six digits, then nothing or
// "." and digits; hours 00-23, minutes 00-59, seconds 00-59, and 60 at
// 23:59 alone, where a leap second is inserted.
bool TimeFieldOk(std::u16string_view field);

// The second of the day of a time field that TimeFieldOk accepts. A leap
// second, 23:59:60, is taken as 23:59:59 of the same day: the clock set by
// it is a second behind for a second, never a day's second ahead.
std::int32_t SecondOfDay(std::u16string_view field);

constexpr std::int64_t kDayMs = 24LL * 60 * 60 * 1000;

// The days on which a date can be right: from this version's first day to
// 1024 weeks after it, the span of a receiver's week number (a receiver
// whose week number rolled over the wrong way reports a date 1024 weeks
// off). A version used longer than that is not our concern. A receiver's
// date outside it is no date; a PC's date outside it is no date to keep.
struct DateEra {
  std::int64_t first = 0;  // days since 1970-01-01
  std::int64_t end = 0;    // the first day past it
  [[nodiscard]] bool Holds(std::int64_t day) const { return day >= first && day < end; }
};
const DateEra& VersionEra();
// "2026-12-17": the UTC date of a day since 1970-01-01.
std::string DayText(std::int64_t day);

// Whether the receiver vouches for a "$GNGGA" sentence, so that its time may
// count: the line was not cut to the buffer (`cut`), its tag is "$GNGGA"
// and no more, its checksum holds, its time field is a time of day, and its
// fix quality (field 7) is a single digit that satellites gave, 1 to 6: not
// 0 (without a fix a receiver may send its own battery clock's time), 7
// (manual input) or 8 (simulation).
bool SentenceCounts(std::string_view sentence, bool cut);

// The UTC date a receiver gives in a line it vouches for, and the second of
// the day it gave it at: "$..RMC" of any talker with status "A" (the date
// ddmmyy in field 10, the years 2000 to 2099) or "$..ZDA" (day, month and
// four-digit year in fields 3 to 5). As for "$GNGGA": not cut, field 2 a
// time of day; more than for it: its checksum is there, and holds, since a
// line damaged into a plausible date would be believed; and the date is a
// real calendar date in this version's era.
struct ReceiverDate {
  std::int64_t day = 0;     // days since 1970-01-01
  std::int32_t second = 0;  // of the day, from field 2
  std::string sentence;     // its tag, "$GNRMC", "$GNZDA", ...
};
std::optional<ReceiverDate> DateOfSentence(std::string_view line, bool cut);

// The instant (milliseconds since 1970, UTC) of a GPS time of day: on the
// UTC day that puts it nearest the PC's clock `pcMs`, so within 12 hours of
// it either way.
std::int64_t NearestInstant(std::int64_t pcMs, std::int64_t gpsTimeOfDayMs);
