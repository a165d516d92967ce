// "$GNGGA" sentences and the instants they name, for the tests of GPS
// reception: with or without the window, they speak the same lines.
#pragma once

#include <string>
#include <string_view>

#include "gps_sim/Nmea.h"
#include "platform/win32.h"

namespace test_support {

// Everything after the time field of a sentence with a fix.
inline const std::string kGgaTail = ",3541.12345,N,13945.67890,E,1,08,1.10,40.2,M,39.6,M,,";

// `body` (from its "$") + "*hh" with its checksum, no line end: gps-sim's
// writer, so the tests and the simulated receiver speak the same lines.
inline std::string WithChecksum(const std::string& body) {
  return gps_sim::NmeaSentence(std::string_view(body).substr(1), "");
}

// "$GNGGA,<time><tail>*hh" with its checksum, no line end.
inline std::string Sentence(const std::string& time, const std::string& tag = "$GNGGA") {
  return WithChecksum(tag + "," + time + kGgaTail);
}

// "$GNRMC,<time>,<status>,...,<ddmmyy>,..." with its checksum, no line end:
// the receiver's date, as gps-sim sends it.
inline std::string Rmc(const std::string& time, const std::string& ddmmyy,
                       const std::string& status = "A", const std::string& tag = "$GNRMC") {
  return WithChecksum(tag + "," + time + "," + status + ",3541.12345,N,13945.67890,E,0.012,," +
                      ddmmyy + ",,,A");
}

// "$GNZDA,<time>,<dd>,<mm>,<yyyy>,00,00" with its checksum, no line end.
inline std::string Zda(const std::string& time, const std::string& dd, const std::string& mm,
                       const std::string& yyyy, const std::string& tag = "$GNZDA") {
  return WithChecksum(tag + "," + time + "," + dd + "," + mm + "," + yyyy + ",00,00");
}

inline SYSTEMTIME At(WORD year, WORD month, WORD day, WORD hour, WORD minute, WORD second,
                     WORD milliseconds) {
  return {year, month, 0, day, hour, minute, second, milliseconds};
}

// The same instant; the day of the week plays no part.
inline bool SameTime(const SYSTEMTIME& a, const SYSTEMTIME& b) {
  return a.wYear == b.wYear && a.wMonth == b.wMonth && a.wDay == b.wDay && a.wHour == b.wHour &&
         a.wMinute == b.wMinute && a.wSecond == b.wSecond && a.wMilliseconds == b.wMilliseconds;
}

}  // namespace test_support
