#include "frm_main_rules.h"

#include <chrono>
#include <limits>

std::int32_t PortNumberOf(std::u16string_view portName, std::int32_t defaultNo) {
  if (portName.size() <= 3) {
    return defaultNo;
  }
  std::int64_t number = 0;
  for (const char16_t c : portName.substr(3)) {
    if (c < u'0' || c > u'9') {
      return defaultNo;
    }
    number = number * 10 + (c - u'0');
    if (number > std::numeric_limits<std::int32_t>::max()) {
      return defaultNo;
    }
  }
  return static_cast<std::int32_t>(number);
}

std::uint16_t TwoDigitValue(std::u16string_view piece) {
  if (piece.size() != 2 || piece[0] < u'0' || piece[0] > u'9' || piece[1] < u'0' ||
      piece[1] > u'9') {
    return 0;
  }
  return static_cast<std::uint16_t>((piece[0] - u'0') * 10 + (piece[1] - u'0'));
}

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  return -1;
}

}  // namespace

bool NmeaChecksumOk(std::string_view sentence) {
  const std::size_t n = sentence.size();
  if (n < 4 || sentence[n - 3] != '*' || HexValue(sentence[n - 2]) < 0 ||
      HexValue(sentence[n - 1]) < 0) {
    return true;
  }
  const int stated = HexValue(sentence[n - 2]) * 16 + HexValue(sentence[n - 1]);
  const std::size_t start = sentence.front() == '$' ? 1 : 0;
  unsigned sum = 0;
  for (std::size_t i = start; i < n - 3; ++i) {
    sum ^= static_cast<unsigned char>(sentence[i]);
  }
  return static_cast<int>(sum) == stated;
}

CalendarDate NearestDate(CalendarDate pcDate, std::int64_t pcTimeMs, std::int64_t gpsTimeMs) {
  constexpr std::int64_t kHalfDayMs = 12LL * 60 * 60 * 1000;
  int shift = 0;
  if (gpsTimeMs - pcTimeMs > kHalfDayMs) {
    shift = -1;
  } else if (pcTimeMs - gpsTimeMs > kHalfDayMs) {
    shift = 1;
  }
  if (shift == 0) {
    return pcDate;
  }
  using namespace std::chrono;
  const year_month_day date{year{pcDate.year}, month{pcDate.month}, day{pcDate.day}};
  if (!date.ok()) {
    return pcDate;  // no calendar to count on: leave the PC's date as it is
  }
  const year_month_day moved{sys_days{date} + days{shift}};
  return {static_cast<std::uint16_t>(static_cast<int>(moved.year())),
          static_cast<std::uint16_t>(static_cast<unsigned>(moved.month())),
          static_cast<std::uint16_t>(static_cast<unsigned>(moved.day()))};
}
