/*
 * Decides which receiver lines count and takes times and dates from them. SentenceCounts and
 * DateOfSentence check a raw line byte by byte first, and only then turn the part before the
 * checksum into UTF-16 and cut it into fields, counted from 1 with the tag as the first. Helpers
 * that read numbers rely on an earlier shape check, so TimeFieldOk has to come before SecondOfDay.
 * Dates are kept as days since 1970.
 */
#include "Sentences.h"

#include <chrono>
#include <cstdio>
#include <string>

#include "VersionDay.h"
#include "kt_tool_1.h"
#include "platform/AnsiText.h"

namespace {

bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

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

std::uint16_t TwoDigitValue(std::u16string_view piece) {
  if (piece.size() != 2 || !IsDigit(piece[0]) || !IsDigit(piece[1])) {
    return 0;
  }
  return static_cast<std::uint16_t>((piece[0] - u'0') * 10 + (piece[1] - u'0'));
}

bool NmeaChecksumOk(std::string_view sentence) {
  const std::size_t star = sentence.find('*');
  if (star == std::string_view::npos) {
    return true;
  }
  // The length is tested first, so the two reads after the star stay inside the line. A trailing
  // carriage return makes the line too long and fails it.
  if (sentence.size() != star + 3 || HexValue(sentence[star + 1]) < 0 ||
      HexValue(sentence[star + 2]) < 0) {
    return false;
  }
  const int stated = HexValue(sentence[star + 1]) * 16 + HexValue(sentence[star + 2]);
  // The star was found, so the sentence is not empty and front() is valid.
  const std::size_t start = sentence.front() == '$' ? 1 : 0;
  unsigned sum = 0;
  for (std::size_t i = start; i < star; ++i) {
    sum ^= static_cast<unsigned char>(sentence[i]);
  }
  return static_cast<int>(sum) == stated;
}

bool TimeFieldOk(std::u16string_view field) {
  if (field.size() < 6) {
    return false;
  }
  for (std::size_t i = 0; i < field.size(); ++i) {
    // Index 6 is the place of the point: "123519.00" passes, "12351900" does not.
    if (i == 6 ? field[i] != u'.' : !IsDigit(field[i])) {
      return false;
    }
  }
  if (field.size() == 7) {
    return false;  // a point with no digits after it
  }
  const std::uint16_t h = TwoDigitValue(field.substr(0, 2));
  const std::uint16_t m = TwoDigitValue(field.substr(2, 2));
  const std::uint16_t s = TwoDigitValue(field.substr(4, 2));
  return h <= 23 && m <= 59 && (s <= 59 || (s == 60 && h == 23 && m == 59));
}

std::int32_t SecondOfDay(std::u16string_view field) {
  const std::int32_t s = TwoDigitValue(field.substr(4, 2));
  // 23:59:60 gives 23 * 3600 + 59 * 60 + 59 = 86399, the last second of the day.
  return TwoDigitValue(field.substr(0, 2)) * 3600 + TwoDigitValue(field.substr(2, 2)) * 60 +
         (s > 59 ? 59 : s);
}

namespace {

// A receiver's week number counts 1024 weeks before it rolls over.
constexpr std::int64_t kEraDays = 1024 * 7;

}  // namespace

const DateEra& VersionEra() {
  // The end is 7168 days after the first day and is itself outside the era.
  static constexpr DateEra kEra{VersionDay(), VersionDay() + kEraDays};
  return kEra;
}

std::string DayText(std::int64_t day) {
  using namespace std::chrono;
  const year_month_day date{sys_days{days{day}}};
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
  return text;
}

bool SentenceCounts(std::string_view sentence, bool cut) {
  // substr cuts short at the end of a shorter line, so this comparison needs no length check.
  if (cut || sentence.substr(0, 7) != "$GNGGA," || !NmeaChecksumOk(sentence)) {
    return false;
  }
  // The fields end where the checksum begins.
  const std::u16string text = platform::AnsiToText(sentence.substr(0, sentence.find('*')));
  const std::u16string quality = kanma_str_cut_hi(text, 7);
  return TimeFieldOk(kanma_str_cut_hi(text, 2)) && quality.size() == 1 && quality[0] >= u'1' &&
         quality[0] <= u'6';
}

namespace {

// The decimal number of `text` when it is digits only, else -1.
int DigitsValue(std::u16string_view text) {
  // Four digits are enough for a year, and the limit keeps the sum below from overflowing.
  if (text.empty() || text.size() > 4) {
    return -1;
  }
  int value = 0;
  for (const char16_t c : text) {
    if (!IsDigit(c)) {
      return -1;
    }
    value = value * 10 + (c - u'0');
  }
  return value;
}

std::optional<std::int64_t> CalendarDay(int y, int m, int d) {
  using namespace std::chrono;
  // DigitsValue's -1 arrives here as "no number" and must stop before the casts to unsigned.
  if (y < 0 || m < 0 || d < 0) {
    return std::nullopt;
  }
  const year_month_day date{year{y}, month{static_cast<unsigned>(m)},
                            day{static_cast<unsigned>(d)}};
  // Rejects days the month does not have, such as 30 February.
  if (!date.ok()) {
    return std::nullopt;
  }
  return sys_days{date}.time_since_epoch().count();
}

}  // namespace

std::optional<ReceiverDate> DateOfSentence(std::string_view line, bool cut) {
  const auto isUpper = [](char c) { return c >= 'A' && c <= 'Z'; };
  // The length check comes first: the indexing here and the substr(3, 3) below rely on it.
  if (cut || line.size() < 6 || line[0] != '$' || !isUpper(line[1]) || !isUpper(line[2])) {
    return std::nullopt;
  }
  // The kind first: every line ends here, and most are neither.
  const std::string_view kind = line.substr(3, 3);
  // The star is asked for separately because NmeaChecksumOk passes a line that has none.
  if ((kind != "RMC" && kind != "ZDA") || line.find('*') == std::string_view::npos ||
      !NmeaChecksumOk(line)) {
    return std::nullopt;
  }
  const std::u16string text = platform::AnsiToText(line.substr(0, line.find('*')));
  // The tag must end after six characters, so a longer one that merely begins like RMC or ZDA is
  // turned away.
  if (text.size() < 7 || text[6] != u',') {
    return std::nullopt;
  }
  const std::u16string time = kanma_str_cut_hi(text, 2);
  if (!TimeFieldOk(time)) {
    return std::nullopt;
  }
  std::optional<std::int64_t> day;
  if (kind == "RMC") {
    const std::u16string date = kanma_str_cut_hi(text, 10);
    if (kanma_str_cut_hi(text, 3) != u"A" || date.size() != 6) {
      return std::nullopt;
    }
    const int yy = DigitsValue(date.substr(4, 2));
    if (yy < 0) {
      return std::nullopt;  // else 2000 plus "no number" would pass for a year
    }
    // The field is ddmmyy: "170926" is cut into 26, 09 and 17 and becomes 2026-09-17.
    day = CalendarDay(2000 + yy, DigitsValue(date.substr(2, 2)), DigitsValue(date.substr(0, 2)));
  } else {
    const std::u16string d = kanma_str_cut_hi(text, 3);
    const std::u16string m = kanma_str_cut_hi(text, 4);
    const std::u16string y = kanma_str_cut_hi(text, 5);
    if (d.size() != 2 || m.size() != 2 || y.size() != 4) {
      return std::nullopt;
    }
    day = CalendarDay(DigitsValue(y), DigitsValue(m), DigitsValue(d));
  }
  if (!day || !VersionEra().Holds(*day)) {
    return std::nullopt;
  }
  return ReceiverDate{*day, SecondOfDay(time), std::string(line.substr(0, 6))};
}

std::int64_t NearestInstant(std::int64_t pcMs, std::int64_t gpsTimeOfDayMs) {
  constexpr std::int64_t kHalfDayMs = kDayMs / 2;
  std::int64_t dayStart = pcMs - pcMs % kDayMs;
  // The remainder of a negative number is negative: for -1 ms the subtraction gives day 0, and
  // this step moves it to the day before.
  if (pcMs % kDayMs < 0) {
    dayStart -= kDayMs;  // before 1970: round the day towards the past
  }
  const std::int64_t pcTimeOfDay = pcMs - dayStart;
  if (gpsTimeOfDayMs - pcTimeOfDay > kHalfDayMs) {
    dayStart -= kDayMs;
  } else if (pcTimeOfDay - gpsTimeOfDayMs > kHalfDayMs) {
    // The PC at 23:59:50 and GPS at 00:00:05 are 86385 s apart within one day, more than 43200, so
    // the GPS time belongs to the next day and lies 15 s ahead.
    dayStart += kDayMs;
  }
  return dayStart + gpsTimeOfDayMs;
}
