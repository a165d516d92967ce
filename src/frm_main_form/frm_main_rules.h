// The window's rules that need no window: pure functions with table tests.
#pragma once

#include <cstdint>
#include <string_view>

// The port number in a port name such as "COM12": the whole decimal number
// that follows the first three characters, so COM100 and up work too.
// `defaultNo` where that is no plain number (missing, a sign, a blank, any
// other character, or too large for 32 bits).
std::int32_t PortNumberOf(std::u16string_view portName, std::int32_t defaultNo);

// The value of a two-character piece of a time field: 0 to 99 when both are
// decimal digits, 0 otherwise (the receiver sends digits only there).
std::uint16_t TwoDigitValue(std::u16string_view piece);

// Whether a sentence's checksum holds. A sentence that ends in "*" and two
// hex digits carries one: it must equal the XOR of the characters between
// the leading "$" and that "*". A sentence without one passes.
bool NmeaChecksumOk(std::string_view sentence);

struct CalendarDate {
  std::uint16_t year;
  std::uint16_t month;
  std::uint16_t day;
  bool operator==(const CalendarDate&) const = default;
};

// The date to give a GPS time of day so that it lies nearest the PC's clock:
// the PC's date, or the day before when the GPS time is more than 12 hours
// later than the PC's time of day, or the day after when it is more than 12
// hours earlier. Times are milliseconds since midnight.
CalendarDate NearestDate(CalendarDate pcDate, std::int64_t pcTimeMs, std::int64_t gpsTimeMs);
