/*
 * Builds the text a receiver sends for one UTC second. BuildBurst splits the second into time and
 * date fields, joins them with the constant field strings below and has NmeaSentence add the "$",
 * the checksum and the line end. AddFault turns names into the flags that BuildBurst reads. Damage
 * done to a body before NmeaSentence sees it gets a matching checksum, while the checksum faults
 * and the junk bytes are patched into the finished line. Nothing is kept between calls.
 */
#include "gps_sim/Nmea.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace gps_sim {

namespace {

// A fixed position in central Tokyo, as a stationary receiver reports it.
constexpr std::string_view kLatitude = "3541.12345,N";
constexpr std::string_view kLongitude = "13945.67890,E";
// Nine fields, as in kGgaNoFix. The last two are empty, so zeros appended to the body fall into
// the last one, which the long-gga fault relies on.
constexpr std::string_view kGgaFix =
    "1,08,1.10,40.2,M,39.6,M,,";  // quality, sats, HDOP, alt, geoid
constexpr std::string_view kGgaNoFix = "0,00,99.99,,,,,,";
// Satellites used: five GPS, three GLONASS (8 in all, as in GGA).
constexpr std::string_view kGsaGps = "A,3,05,13,15,18,20,,,,,,,,1.80,1.10,1.43";
constexpr std::string_view kGsaGlonass = "A,3,67,68,77,,,,,,,,,,1.80,1.10,1.43";
constexpr std::string_view kGsaNoFix = "A,1,,,,,,,,,,,,,99.99,99.99,99.99";
// In view: PRN, elevation, azimuth, SNR (empty: not tracked).
constexpr std::string_view kGpgsv1 = "2,1,07,05,45,120,42,13,30,300,38,15,60,040,45,18,12,250,30";
constexpr std::string_view kGpgsv2 = "2,2,07,20,70,180,46,23,05,090,,29,20,330,28";
constexpr std::string_view kGlgsv = "1,1,03,67,35,060,40,68,55,150,43,77,25,280,36";
constexpr std::string_view kGsvNone = "1,1,00";

struct UtcFields {
  std::string time;  // hhmmss.00
  std::string date;  // ddmmyy
};

// 2026-12-15T03:15:22Z gives "031522.00" and "151226".
UtcFields ToUtcFields(std::int64_t unixSeconds) {
  using namespace std::chrono;
  const sys_seconds instant{seconds{unixSeconds}};
  const sys_days day = floor<days>(instant);
  const year_month_day ymd{day};
  const hh_mm_ss<seconds> tod{instant - day};
  char time[16];
  char date[16];
  std::snprintf(time, sizeof time, "%02d%02d%02d.00", static_cast<int>(tod.hours().count()),
                static_cast<int>(tod.minutes().count()), static_cast<int>(tod.seconds().count()));
  std::snprintf(date, sizeof date, "%02u%02u%02d", static_cast<unsigned>(ymd.day()),
                static_cast<unsigned>(ymd.month()), static_cast<int>(ymd.year()) % 100);
  return {time, date};
}

// A part may hold commas and so stand for several fields. An empty part still gets its comma,
// except at the start, where no text precedes it.
std::string Join(std::initializer_list<std::string_view> parts) {
  std::string text;
  for (const auto part : parts) {
    if (!text.empty()) {
      text += ',';
    }
    text += part;
  }
  return text;
}

// At most nine digits, so the number stays below 1,000,000,000 and cannot overflow 32 bits. A zero
// is written to value but still refused.
bool ParseSeconds(std::string_view text, std::uint32_t& value) {
  if (text.empty() || text.size() > 9) {
    return false;
  }
  std::uint32_t number = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') {
      return false;
    }
    number = number * 10 + static_cast<std::uint32_t>(c - '0');
  }
  value = number;
  return number > 0;
}

}  // namespace

std::uint8_t NmeaChecksum(std::string_view body) {
  std::uint8_t sum = 0;
  for (const char c : body) {
    sum = static_cast<std::uint8_t>(sum ^ static_cast<unsigned char>(c));
  }
  return sum;
}

std::string NmeaSentence(std::string_view body, std::string_view lineEnd) {
  char check[4];
  // Padded to two digits, so a sum of 5 gives "05"; BuildBurst overwrites exactly these two
  // characters for its checksum faults.
  std::snprintf(check, sizeof check, "%02X", NmeaChecksum(body));
  std::string sentence = "$";
  sentence += body;
  sentence += '*';
  sentence += check;
  sentence += lineEnd;
  return sentence;
}

bool AddFault(std::string_view kind, Faults& faults, std::string& error) {
  constexpr std::string_view kHangup = "hangup-after=";
  if (kind == "checksum") {
    faults.checksum = true;
  } else if (kind == "short-time") {
    faults.shortTime = true;
  } else if (kind == "lf-only") {
    faults.lfOnly = true;
  } else if (kind == "lowercase") {
    faults.lowercase = true;
  } else if (kind == "junk") {
    faults.junk = true;
  } else if (kind == "long-line") {
    faults.longLine = true;
  } else if (kind == "no-fix") {
    faults.noFix = true;
  } else if (kind == "checksum-form") {
    faults.checksumForm = true;
  } else if (kind == "long-gga") {
    faults.longGga = true;
  } else if (kind == "bad-time") {
    faults.badTime = true;
  } else if (kind == "rmc-rollover") {
    faults.rmcRollover = true;
  } else if (kind == "rmc-void") {
    faults.rmcVoid = true;
  } else if (kind.substr(0, kHangup.size()) == kHangup) {
    std::uint32_t seconds = 0;
    if (!ParseSeconds(kind.substr(kHangup.size()), seconds)) {
      error = "hangup-after needs a whole number of seconds from 1: " + std::string(kind);
      return false;
    }
    faults.hangupAfter = seconds;
  } else {
    error = "unknown fault: " + std::string(kind);
    return false;
  }
  return true;
}

std::vector<std::string> BuildBurst(std::int64_t unixSeconds, std::uint64_t index,
                                    const Faults& faults, DatePlace date) {
  const UtcFields utc = ToUtcFields(unixSeconds);
  const std::string_view end = faults.lfOnly ? "\n" : "\r\n";
  const bool fix = !faults.noFix;
  const std::string position = Join({kLatitude, kLongitude});
  // Four empty fields, in place of the four in position.
  const std::string noPosition = ",,,";

  // The shift is whole weeks, 7168 days, so only the date changes: 15 December 2026 becomes 1 May
  // 2007, "010507".
  const std::string rmcDate =
      faults.rmcRollover ? ToUtcFields(unixSeconds - kRolloverSeconds).date : utc.date;
  std::vector<std::string> lines;
  // With the comma Join adds, "0.012," is the speed and an empty course, so the date keeps its
  // place; the void form has as many fields.
  lines.push_back(NmeaSentence(
      fix && !faults.rmcVoid ? Join({"GNRMC", utc.time, "A", position, "0.012,", rmcDate, ",,A"})
                             : Join({"GNRMC", utc.time, "V", noPosition, ",", rmcDate, ",,N"}),
      end));
  lines.push_back(NmeaSentence(fix ? "GNVTG,,T,,M,0.012,N,0.022,K,A" : "GNVTG,,T,,M,,N,,K,N", end));

  if (faults.longLine) {
    // A text sentence far beyond NMEA's 82 characters, checksum and all.
    std::string body = "GNTXT,01,01,02,";
    // The body has 15 characters here, so 400 - 15 - 4 = 381 letters are added.
    const std::size_t fill = kLongLineLength - body.size() - 4;  // "$" + "*hh"
    for (std::size_t i = 0; i < fill; ++i) {
      body += static_cast<char>('A' + i % 26);
    }
    lines.push_back(NmeaSentence(body, end));
  }

  // index starts at 0, so 2, 5 and 8 are bursts 3, 6 and 9.
  const bool third = index % 3 == 2;
  std::string time = faults.shortTime ? utc.time.substr(0, 5) : utc.time;
  if (faults.badTime && third) {
    time = "ABCDEF";
  }
  std::string gga = Join({faults.lowercase ? "gngga" : "GNGGA", time, fix ? position : noPosition,
                          fix ? kGgaFix : kGgaNoFix});
  // With a fix and an uncut time the body has 68 characters, so 228 zeros are added: 68 + 228 + 4
  // = 300.
  if (faults.longGga && third) {
    // Filled out in the last field (the station ID) to the length, "$" and
    // "*hh" included.
    gga.append(kLongGgaLength - gga.size() - 4, '0');
  }
  std::string ggaLine = NmeaSentence(gga, end);
  if (faults.checksumForm && third) {
    // The digits start after "$", the body and "*", hence at gga.size() + 2.
    ggaLine.replace(gga.size() + 2, 2, "ZZ");
  }
  if (faults.checksum && third) {
    // The sum of a different sentence: any receiver checking it must refuse.
    char wrong[4];
    // The mask keeps two digits: a sum of FF turns into 00, not 100.
    std::snprintf(wrong, sizeof wrong, "%02X", (NmeaChecksum(gga) + 1) & 0xFF);
    ggaLine.replace(gga.size() + 2, 2, wrong);
  }
  if (faults.junk) {
    // Comes after the replacements, since the three bytes shift the offsets they use.
    ggaLine.insert(0, kJunk);
  }
  lines.push_back(std::move(ggaLine));

  lines.push_back(NmeaSentence(Join({"GNGSA", fix ? kGsaGps : kGsaNoFix}), end));
  lines.push_back(NmeaSentence(Join({"GNGSA", fix ? kGsaGlonass : kGsaNoFix}), end));
  // Without a fix one $GPGSV stands for two, so the burst has 8 lines instead of 9, a long line
  // not counted.
  if (fix) {
    lines.push_back(NmeaSentence(Join({"GPGSV", kGpgsv1}), end));
    lines.push_back(NmeaSentence(Join({"GPGSV", kGpgsv2}), end));
    lines.push_back(NmeaSentence(Join({"GLGSV", kGlgsv}), end));
  } else {
    lines.push_back(NmeaSentence(Join({"GPGSV", kGsvNone}), end));
    lines.push_back(NmeaSentence(Join({"GLGSV", kGsvNone}), end));
  }
  lines.push_back(NmeaSentence(
      fix ? Join({"GNGLL", position, utc.time, "A,A"}) : Join({"GNGLL", ",,,", utc.time, "V,N"}),
      end));
  if (date == DatePlace::kLast) {
    // $GNRMC went in first; the others keep their order.
    std::rotate(lines.begin(), lines.begin() + 1, lines.end());
  }
  return lines;
}

}  // namespace gps_sim
