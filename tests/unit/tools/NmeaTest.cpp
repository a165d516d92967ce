// Sentences of the simulated receiver: checksums held against sentences
// from receiver manuals, the burst a second, and each kind of damage.

#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "gps_sim/Nmea.h"

namespace gps_sim {
namespace {

using Lines = std::vector<std::string>;

// Written out here so that the generator's checksum is not its own judge.
unsigned ReferenceChecksum(std::string_view line) {
  // XOR of the bytes strictly between "$" and "*", neither of them included. Searching for "$"
  // instead of starting at index 0 lets a line with bytes in front of it, as the junk fault makes,
  // be summed like a clean one.
  unsigned sum = 0;
  const std::size_t start = line.find('$');
  const std::size_t star = line.find('*');
  for (std::size_t i = start + 1; i < star; ++i) {
    // Without the cast a byte above 0x7F could be sign-extended and set bits far above the low
    // eight, and the sum would no longer fit two hex digits.
    sum ^= static_cast<unsigned char>(line[i]);
  }
  return sum;
}

// The two hex digits after "*" as written; -1 when they are not there.
int StatedChecksum(std::string_view line) {
  const std::size_t star = line.find('*');
  // Two characters must follow the star: in a line that ends in "*5B" the star stands at size - 3,
  // which just passes.
  if (star == std::string_view::npos || star + 3 > line.size()) {
    return -1;
  }
  int value = 0;
  for (const char c : line.substr(star + 1, 2)) {
    // Upper case only, so a checksum written as "5b" counts as not there. The tests thereby also
    // hold the generator to upper-case digits.
    const std::string_view digits = "0123456789ABCDEF";
    const std::size_t digit = digits.find(c);
    if (digit == std::string_view::npos) {
      return -1;
    }
    // The first digit is the high one: "5B" gives 5, then 5 * 16 + 11 = 91.
    value = value * 16 + static_cast<int>(digit);
  }
  return value;
}

// The -1 of a missing or unreadable checksum can't equal an XOR of bytes, which lies in 0 to 255,
// so such a line counts as invalid.
bool ChecksumValid(std::string_view line) {
  return StatedChecksum(line) == static_cast<int>(ReferenceChecksum(line));
}

// Comma fields of a line from "$" up to "*"; field 0 is the tag.
std::vector<std::string> Fields(std::string_view line) {
  const std::size_t start = line.find('$');
  // The body keeps its "$", which is why tags are compared as "$GNGGA" and not "GNGGA". Anything
  // before the "$" is dropped.
  const std::string_view body = line.substr(start, line.find('*') - start);
  std::vector<std::string> fields;
  std::size_t at = 0;
  for (;;) {
    const std::size_t comma = body.find(',', at);
    // At the last field comma is npos, and npos - at is longer than what is left, so substr stops
    // at the end of the body. Empty fields are kept, a trailing one too: "$X,,5," gives "$X", "",
    // "5" and "". The field counts and the indexes in the tests below depend on that.
    fields.emplace_back(body.substr(at, comma - at));
    if (comma == std::string_view::npos) {
      return fields;
    }
    at = comma + 1;
  }
}

// Case is kept, so a lowercased sentence has the tag "$gngga" and a search for "$GNGGA" misses it.
std::string Tag(std::string_view line) { return Fields(line)[0]; }

// Finds the first line with this tag; for tags sent more than once, such as $GNGSA, the tests loop
// over the burst themselves. The pointer goes into the caller's vector, so that vector must be a
// named one that outlives it, not a temporary. Null means no such line.
const std::string* FindLine(const Lines& lines, std::string_view tag) {
  for (const auto& line : lines) {
    if (Tag(line) == tag) {
      return &line;
    }
  }
  return nullptr;
}

// timegm reads the fields as UTC, so the result doesn't depend on the time zone of the machine
// running the tests. std::tm counts years from 1900 and months from 0: December 2026 goes in as
// 126 and 11.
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

// Day 15, month 12 and year 26 all differ, so a date written in the wrong order shows up as
// something other than "151226".
const std::int64_t kSample = Utc(2026, 12, 15, 3, 15, 22);

TEST(NmeaChecksum, MatchesSentencesFromReceiverManuals) {
  const std::vector<std::string> known = {
      "$GPGGA,092750.000,5321.6802,N,00630.3372,W,1,8,1.03,61.7,M,55.2,M,,*76",
      "$GPGGA,092725.00,4717.11399,N,00833.91590,E,1,08,1.01,499.6,M,48.0,M,,*5B",
      "$GPRMC,083559.00,A,4717.11437,N,00833.91522,E,0.004,77.52,091202,,,A*57",
      "$GPVTG,77.52,T,,M,0.004,N,0.008,K,A*06",
      "$GPGSA,A,3,23,29,07,08,09,18,26,28,,,,,1.94,1.18,1.54*0D",
      "$GPGLL,4717.11364,N,00833.91565,E,092321.00,A,A*60",
      "$GPGSV,1,1,00*79",
  };
  for (const std::string& sentence : known) {
    SCOPED_TRACE(sentence);
    // Checked with the test's own sum first, so that a typing error in the table isn't taken for
    // an error of the generator.
    ASSERT_TRUE(ChecksumValid(sentence)) << "the table itself is wrong";
    // The generator takes the text without "$", "*" and digits. For "$GPGSV,1,1,00*79" the star is
    // at index 13, so 12 characters from index 1 are taken: "GPGSV,1,1,00".
    const std::string body = sentence.substr(1, sentence.find('*') - 1);
    EXPECT_EQ(NmeaChecksum(body), StatedChecksum(sentence));
    // The full sentence must come back byte for byte. Left to its default the line end is CR LF; a
    // second argument replaces it.
    EXPECT_EQ(NmeaSentence(body), sentence + "\r\n");
    EXPECT_EQ(NmeaSentence(body, "\n"), sentence + "\n");
  }
}

TEST(BuildBurst, SendsTheSentencesOfAMultiConstellationReceiverInOrder) {
  const Lines burst = BuildBurst(kSample, 0, {});
  std::vector<std::string> tags;
  for (const auto& line : burst) {
    SCOPED_TRACE(line);
    tags.push_back(Tag(line));
    EXPECT_TRUE(ChecksumValid(line));
    // Stops here for a line shorter than its line end, since size() - 2 would wrap around and
    // substr would throw.
    ASSERT_GE(line.size(), 2u);
    EXPECT_EQ(line.substr(line.size() - 2), "\r\n");
    // The first CR or LF being the one at size - 2 proves there is none earlier, so each element
    // of the burst is exactly one line.
    EXPECT_EQ(line.find_first_of("\r\n"), line.size() - 2) << "one line end, at the end";
    // The 82 include the "$" and the CR LF, as line.size() does.
    EXPECT_LE(line.size(), 82u) << "NMEA's longest sentence";
  }
  // Other tests rely on these positions: $GNRMC is read at index 0 and $GNGGA at kGga. A change of
  // the order here has to be carried over to them.
  EXPECT_EQ(tags, (std::vector<std::string>{"$GNRMC", "$GNVTG", "$GNGGA", "$GNGSA", "$GNGSA",
                                            "$GPGSV", "$GPGSV", "$GLGSV", "$GNGLL"}));
}

TEST(BuildBurst, DateLastSendsRmcAfterGllAndTheRestInTheUsualOrder) {
  std::vector<std::string> tags;
  for (const auto& line : BuildBurst(kSample, 0, {}, DatePlace::kLast)) {
    tags.push_back(Tag(line));
  }
  EXPECT_EQ(tags, (std::vector<std::string>{"$GNVTG", "$GNGGA", "$GNGSA", "$GNGSA", "$GPGSV",
                                            "$GPGSV", "$GLGSV", "$GNGLL", "$GNRMC"}));

  // The same lines as in the usual order, damage to RMC and all, only moved.
  for (const char* kind :
       {"", "rmc-rollover", "rmc-void", "no-fix", "lf-only", "long-line", "junk", "checksum"}) {
    Faults faults;
    std::string error;
    // The empty kind stands for a burst without faults. AddFault refuses an empty name, so it must
    // not be called for it.
    ASSERT_TRUE(kind[0] == '\0' || AddFault(kind, faults, error)) << error;
    // Three bursts are needed because some faults strike at every third one: "checksum" leaves
    // bursts 0 and 1 alone and damages burst 2.
    for (std::uint64_t index = 0; index < 3; ++index) {
      SCOPED_TRACE(std::string(kind) + " burst " + std::to_string(index));
      const std::int64_t second = kSample + static_cast<std::int64_t>(index);
      const Lines usual = BuildBurst(second, index, faults);
      const Lines last = BuildBurst(second, index, faults, DatePlace::kLast);
      // A count checked first keeps back(), front() and the ranges below meaningful. It isn't a
      // fixed nine, as long-line adds a line to both bursts.
      ASSERT_EQ(last.size(), usual.size());
      EXPECT_EQ(Tag(last.back()), "$GNRMC");
      EXPECT_EQ(last.back(), usual.front());
      // Apart from the moved RMC the two bursts must be equal line by line: all but the last of
      // one against all but the first of the other.
      EXPECT_EQ(Lines(last.begin(), last.end() - 1), Lines(usual.begin() + 1, usual.end()));
    }
  }
}

TEST(BuildBurst, FixFieldsAgreeWithEachOther) {
  const Lines burst = BuildBurst(kSample, 0, {});
  const auto gga = Fields(*FindLine(burst, "$GNGGA"));
  // The tag and 14 fields. The assertion comes before the indexing below, which would otherwise
  // read past the end of a short sentence.
  ASSERT_EQ(gga.size(), 15u);
  EXPECT_EQ(gga[6], "1") << "GPS fix";
  for (const int i : {2, 3, 4, 5, 8, 9, 11}) {
    EXPECT_FALSE(gga[i].empty()) << "field " << i;
  }
  EXPECT_EQ(gga[3], "N");
  EXPECT_EQ(gga[5], "E");
  EXPECT_EQ(gga[10], "M");
  EXPECT_EQ(gga[12], "M");

  // The satellites the two GSA sentences list are the ones GGA counts.
  int used = 0;
  for (const auto& line : burst) {
    if (Tag(line) == "$GNGSA") {
      const auto gsa = Fields(line);
      ASSERT_EQ(gsa.size(), 18u);
      EXPECT_EQ(gsa[2], "3") << "3D fix";
      // Fields 3 to 14 are the twelve satellite slots, left empty when unused. The count runs on
      // over both GSA sentences, because GGA gives one number for all constellations together.
      for (int i = 3; i < 15; ++i) {
        used += gsa[i].empty() ? 0 : 1;
      }
      EXPECT_EQ(gsa[16], gga[8]) << "HDOP";
    }
  }
  // stoi reads the number whether or not it is padded, so "08" and "8" both match eight filled
  // slots.
  EXPECT_EQ(used, std::stoi(gga[7]));

  // Each GSV group: messages numbered 1..n of n, satellites as announced.
  for (const std::string talker : {"$GPGSV", "$GLGSV"}) {
    SCOPED_TRACE(talker);
    int messages = 0;
    int satellites = 0;
    // Starting at -1 makes a group that is missing altogether fail below, where 0 messages and 0
    // satellites are compared with it.
    int announced = -1;
    int total = -1;
    for (const auto& line : burst) {
      if (Tag(line) != talker) {
        continue;
      }
      const auto gsv = Fields(line);
      ++messages;
      total = std::stoi(gsv[1]);
      EXPECT_EQ(std::stoi(gsv[2]), messages);
      announced = std::stoi(gsv[3]);
      // After the tag, message count, message number and satellite count come four fields for each
      // satellite. A message of 20 fields thus holds (20 - 4) / 4 = 4 satellites.
      ASSERT_EQ((gsv.size() - 4) % 4, 0u);
      satellites += static_cast<int>((gsv.size() - 4) / 4);
    }
    EXPECT_EQ(messages, total);
    EXPECT_EQ(satellites, announced);
    EXPECT_GT(satellites, 0);
  }

  const auto rmc = Fields(*FindLine(burst, "$GNRMC"));
  const auto gll = Fields(*FindLine(burst, "$GNGLL"));
  EXPECT_EQ(rmc[2], "A");
  EXPECT_EQ(gll[6], "A");
  for (const auto* fields : {&rmc, &gll}) {
    // The position starts at field 3 in RMC, behind time and status, and at field 1 in GLL. From
    // there both have latitude, N or S, longitude, E or W, so longitude is two fields on.
    const std::size_t at = fields == &rmc ? 3 : 1;
    EXPECT_EQ((*fields)[at], gga[2]);
    EXPECT_EQ((*fields)[at + 2], gga[4]);
  }
}

TEST(BuildBurst, TimeAndDateOfTheSecond) {
  struct Case {
    std::int64_t utc;
    const char* time;
    const char* date;
  };
  // Besides the sample: a leap day at its last second, the first second of 2000, where every part
  // needs its leading zeros, and the last day of 2099. The date is day, month, two-digit year, so
  // 29 February 2024 reads "290224".
  const Case cases[] = {
      {kSample, "031522.00", "151226"},
      {Utc(2024, 2, 29, 23, 59, 59), "235959.00", "290224"},
      {Utc(2000, 1, 1, 0, 0, 0), "000000.00", "010100"},
      {Utc(2099, 12, 31, 12, 34, 56), "123456.00", "311299"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.time);
    const Lines burst = BuildBurst(c.utc, 0, {});
    EXPECT_EQ(Fields(*FindLine(burst, "$GNGGA"))[1], c.time);
    EXPECT_EQ(Fields(*FindLine(burst, "$GNRMC"))[1], c.time);
    EXPECT_EQ(Fields(*FindLine(burst, "$GNRMC"))[9], c.date);
    EXPECT_EQ(Fields(*FindLine(burst, "$GNGLL"))[5], c.time);
  }
}

// Lines of `lines` without the one at `index`.
Lines Without(Lines lines, std::size_t index) {
  // The list was taken by value, so the caller's burst stays whole. The index must be inside the
  // list, as erase has no check of its own.
  lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(index));
  return lines;
}

// This holds for the usual order; with DatePlace::kLast the RMC in front is gone and $GNGGA stands
// at 1.
constexpr std::size_t kGga = 2;  // position of $GNGGA in a clean burst

// Each check gets a clean and a damaged burst of the same second and index, so any difference
// comes from the fault. Most checks first compare the bursts without the damaged line, then put
// the damaged field back to its clean value and compare the rest.
TEST(BuildBurst, EachFaultDoesItsOwnDamageAndNoOther) {
  struct Case {
    const char* kind;
    void (*check)(const Lines& clean, const Lines& damaged, std::uint64_t index);
  };
  const Case cases[] = {
      {"checksum",
       [](const Lines& clean, const Lines& damaged, std::uint64_t index) {
         EXPECT_EQ(Without(damaged, kGga), Without(clean, kGga));
         const std::string& gga = damaged[kGga];
         EXPECT_EQ(gga.substr(0, gga.find('*')), clean[kGga].substr(0, clean[kGga].find('*')));
         EXPECT_EQ(gga.size(), clean[kGga].size());
         // Indexes count from 0, so index 2 is the third burst and index 5 the sixth. Equal length
         // and equal text up to the star leave only the checksum digits to differ.
         EXPECT_EQ(ChecksumValid(gga), index % 3 != 2) << "bursts 3, 6, 9, ... are wrong";
       }},
      {"short-time",
       [](const Lines& clean, const Lines& damaged, std::uint64_t) {
         EXPECT_EQ(Without(damaged, kGga), Without(clean, kGga));
         auto fields = Fields(damaged[kGga]);
         auto cleanFields = Fields(clean[kGga]);
         // The time loses its end, not its start: "031522.00" becomes "03152". The checksum must
         // be made after the cut, as the sentence has to stay valid.
         EXPECT_EQ(fields[1], cleanFields[1].substr(0, 5));
         fields[1] = cleanFields[1];
         EXPECT_EQ(fields, cleanFields);
         EXPECT_TRUE(ChecksumValid(damaged[kGga]));
       }},
      {"lf-only",
       [](const Lines& clean, const Lines& damaged, std::uint64_t) {
         ASSERT_EQ(damaged.size(), clean.size());
         for (std::size_t i = 0; i < clean.size(); ++i) {
           // The two characters of CR LF give way to one LF, in all lines of the burst and not
           // just in $GNGGA.
           EXPECT_EQ(damaged[i], clean[i].substr(0, clean[i].size() - 2) + "\n");
         }
       }},
      {"lowercase",
       [](const Lines& clean, const Lines& damaged, std::uint64_t) {
         EXPECT_EQ(Without(damaged, kGga), Without(clean, kGga));
         const std::string& gga = damaged[kGga];
         EXPECT_EQ(gga.substr(0, 7), "$gngga,");
         EXPECT_EQ(gga.substr(6, gga.find('*') - 6),
                   clean[kGga].substr(6, clean[kGga].find('*') - 6));
         // Lowercasing flips bit 0x20 in each of the five tag letters. Five is odd, so the XOR
         // changes by 0x20 too, and a checksum carried over from the clean line would be wrong
         // here.
         EXPECT_TRUE(ChecksumValid(gga));
       }},
      {"junk",
       [](const Lines& clean, const Lines& damaged, std::uint64_t) {
         EXPECT_EQ(Without(damaged, kGga), Without(clean, kGga));
         EXPECT_EQ(damaged[kGga], std::string(kJunk) + clean[kGga]);
         // Bytes the program keeps in the line: not NUL, not a line end.
         ASSERT_FALSE(kJunk.empty());
         // The length 4 has to be given: the literal begins with a NUL, and without it the view
         // would be empty and the search would find nothing whatever kJunk holds. A "$" in the
         // junk would also mislead the helpers above, which look for the first one.
         EXPECT_EQ(kJunk.find_first_of(std::string_view("\0\r\n$", 4)), std::string_view::npos);
       }},
      {"long-line",
       [](const Lines& clean, const Lines& damaged, std::uint64_t) {
         ASSERT_EQ(damaged.size(), clean.size() + 1);
         EXPECT_EQ(Without(damaged, kGga), clean) << "inserted just before $GNGGA";
         const std::string& line = damaged[kGga];
         // The constant counts the line without its CR LF, hence the 2.
         EXPECT_EQ(line.size(), kLongLineLength + 2);
         EXPECT_EQ(line[0], '$');
         EXPECT_EQ(line.substr(line.size() - 2), "\r\n");
         EXPECT_EQ(line.find_first_of("\r\n"), line.size() - 2);
         EXPECT_TRUE(ChecksumValid(line));
       }},
      {"no-fix",
       [](const Lines& clean, const Lines& damaged, std::uint64_t) {
         const auto gga = Fields(*FindLine(damaged, "$GNGGA"));
         ASSERT_EQ(gga.size(), 15u);
         EXPECT_EQ(gga[1], Fields(clean[kGga])[1]) << "the time is still sent";
         EXPECT_EQ(gga[6], "0");
         // The position, its hemispheres, the altitude in field 9 and the geoid separation in
         // field 11 must be empty, not zero, as zeros would read as a real place.
         for (const int i : {2, 3, 4, 5, 9, 11}) {
           EXPECT_TRUE(gga[i].empty()) << "field " << i;
         }
         const auto rmc = Fields(*FindLine(damaged, "$GNRMC"));
         EXPECT_EQ(rmc[2], "V");
         EXPECT_TRUE(rmc[3].empty());
         EXPECT_EQ(rmc[9], Fields(clean[0])[9]) << "the date is still sent";
         EXPECT_EQ(Fields(*FindLine(damaged, "$GNGLL"))[6], "V");
         for (const auto& line : damaged) {
           EXPECT_TRUE(ChecksumValid(line)) << line;
         }
       }},
      {"checksum-form",
       [](const Lines& clean, const Lines& damaged, std::uint64_t index) {
         EXPECT_EQ(Without(damaged, kGga), Without(clean, kGga));
         const std::string& gga = damaged[kGga];
         const std::size_t star = clean[kGga].find('*');
         // Here the digits themselves are unreadable: "Z" is no hex digit, so StatedChecksum gives
         // -1 for this line.
         EXPECT_EQ(gga, index % 3 == 2 ? clean[kGga].substr(0, star) + "*ZZ\r\n" : clean[kGga]);
       }},
      {"long-gga",
       [](const Lines& clean, const Lines& damaged, std::uint64_t index) {
         EXPECT_EQ(Without(damaged, kGga), Without(clean, kGga));
         const std::string& gga = damaged[kGga];
         if (index % 3 != 2) {
           EXPECT_EQ(gga, clean[kGga]);
           return;
         }
         EXPECT_EQ(gga.size(), kLongGgaLength + 2);
         EXPECT_TRUE(ChecksumValid(gga));
         auto fields = Fields(gga);
         auto cleanFields = Fields(clean[kGga]);
         ASSERT_EQ(fields.size(), cleanFields.size());
         // An empty field would pass this too, but the length checked above excludes it as long as
         // padding is needed to reach it. The padding belongs to the last field alone, so that one
         // is dropped on both sides before the rest is compared.
         EXPECT_EQ(fields.back().find_first_not_of('0'), std::string::npos) << fields.back();
         fields.pop_back();
         cleanFields.pop_back();
         EXPECT_EQ(fields, cleanFields);
       }},
      {"bad-time",
       [](const Lines& clean, const Lines& damaged, std::uint64_t index) {
         EXPECT_EQ(Without(damaged, kGga), Without(clean, kGga));
         auto fields = Fields(damaged[kGga]);
         auto cleanFields = Fields(clean[kGga]);
         // Six letters stand where the whole time was, fraction included. Since the checksum is
         // valid, the time is the one thing wrong with the sentence.
         EXPECT_EQ(fields[1], index % 3 == 2 ? "ABCDEF" : cleanFields[1]);
         fields[1] = cleanFields[1];
         EXPECT_EQ(fields, cleanFields);
         EXPECT_TRUE(ChecksumValid(damaged[kGga]));
       }},
      // The date a rolled-over week number gives: 1024 weeks back.
      {"rmc-rollover",
       [](const Lines& clean, const Lines& damaged, std::uint64_t index) {
         EXPECT_EQ(Without(damaged, 0), Without(clean, 0));
         auto fields = Fields(damaged[0]);
         auto cleanFields = Fields(clean[0]);
         // The expected date comes from a clean burst built that much earlier instead of from date
         // arithmetic in the test. Going back 1024 weeks, or 7168 days, turns 15 December 2026
         // into 1 May 2007. Whole weeks leave the time of day as it is, which the comparison of
         // the remaining fields confirms.
         EXPECT_EQ(fields[9],
                   Fields(BuildBurst(kSample + static_cast<std::int64_t>(index) - kRolloverSeconds,
                                     index, {})[0])[9]);
         // Guards against a fault that does nothing.
         EXPECT_NE(fields[9], cleanFields[9]);
         fields[9] = cleanFields[9];
         EXPECT_EQ(fields, cleanFields);
         EXPECT_TRUE(ChecksumValid(damaged[0]));
       }},
      {"rmc-void",
       [](const Lines& clean, const Lines& damaged, std::uint64_t) {
         // Unlike no-fix, this leaves the other sentences untouched, so $GNGGA still reports its
         // fix while RMC says "V".
         EXPECT_EQ(Without(damaged, 0), Without(clean, 0));
         const auto rmc = Fields(damaged[0]);
         EXPECT_EQ(rmc[2], "V");
         EXPECT_EQ(rmc[1], Fields(clean[0])[1]);
         EXPECT_EQ(rmc[9], Fields(clean[0])[9]) << "the date is still sent";
         EXPECT_TRUE(ChecksumValid(damaged[0]));
       }},
      {"hangup-after=3",
       [](const Lines& clean, const Lines& damaged, std::uint64_t) { EXPECT_EQ(damaged, clean); }},
  };
  for (const Case& c : cases) {
    Faults faults;
    std::string error;
    ASSERT_TRUE(AddFault(c.kind, faults, error)) << error;
    // Six bursts take in two strikes of the faults that come every third time, at 2 and 5, and so
    // show that they repeat.
    for (std::uint64_t index = 0; index < 6; ++index) {
      SCOPED_TRACE(std::string(c.kind) + " burst " + std::to_string(index));
      const std::int64_t second = kSample + static_cast<std::int64_t>(index);
      c.check(BuildBurst(second, index, {}), BuildBurst(second, index, faults), index);
    }
  }
}

TEST(BuildBurst, FaultsCombineOnTheSameLine) {
  Faults faults;
  faults.lfOnly = faults.lowercase = faults.junk = faults.shortTime = true;
  const Lines damaged = BuildBurst(kSample, 0, faults);
  const std::string& gga = damaged[kGga];
  // The junk goes in front of the finished sentence and isn't lowercased with the tag. The 7 are
  // the characters of "$gngga,".
  EXPECT_EQ(gga.substr(0, kJunk.size() + 7), std::string(kJunk) + "$gngga,");
  EXPECT_EQ(Fields(gga)[1], "03152");
  EXPECT_EQ(gga.back(), '\n');
  EXPECT_EQ(gga.find('\r'), std::string::npos);
  // The checksum has to cover the sentence as sent, after both the tag and the time were changed.
  EXPECT_TRUE(ChecksumValid(gga));
}

TEST(AddFault, KnownKindsOnly) {
  struct Case {
    const char* kind;
    bool ok;
  };
  const Case cases[] = {
      {"checksum", true},
      {"short-time", true},
      {"lf-only", true},
      {"lowercase", true},
      {"junk", true},
      {"long-line", true},
      {"no-fix", true},
      {"checksum-form", true},
      {"long-gga", true},
      {"bad-time", true},
      {"rmc-rollover", true},
      {"rmc-void", true},
      {"hangup-after=1", true},
      {"hangup-after=86400", true},
      {"hangup-after=0", false},
      {"hangup-after=", false},
      {"hangup-after=-1", false},
      {"hangup-after=2s", false},
      {"hangup-after", false},
      {"Checksum", false},
      {"no_fix", false},
      {"", false},
      {"checksum ", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    Faults faults;
    std::string error;
    EXPECT_EQ(AddFault(c.kind, faults, error), c.ok);
    // The message must be set exactly when the kind is refused, since callers show it to the user.
    EXPECT_EQ(error.empty(), c.ok);
  }
  Faults faults;
  std::string error;
  ASSERT_TRUE(AddFault("hangup-after=86400", faults, error));
  EXPECT_EQ(faults.hangupAfter, 86400u);
  // A second call on the same Faults adds to what is there; this is how several faults are
  // collected.
  ASSERT_TRUE(AddFault("no-fix", faults, error));
  EXPECT_TRUE(faults.noFix);
  EXPECT_FALSE(faults.checksum);
}

}  // namespace
}  // namespace gps_sim
