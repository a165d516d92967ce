// The sentences of a multi-constellation GNSS receiver (GN talker), one
// burst a second, and the damage gps-sim can do to them on purpose.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace gps_sim {

// XOR of every character between "$" and "*".
std::uint8_t NmeaChecksum(std::string_view body);

// "$" + body + "*" + two uppercase hex digits + line end.
std::string NmeaSentence(std::string_view body, std::string_view lineEnd = "\r\n");

struct Faults {
  bool checksum = false;   // every third $GNGGA carries a wrong checksum
  bool shortTime = false;  // $GNGGA's time field cut to 5 characters
  bool lfOnly = false;     // lines end in LF alone
  bool lowercase = false;  // "$gngga" for "$GNGGA"
  bool junk = false;       // three bytes FF FE 7E before "$GNGGA" on its line
  bool longLine = false;   // a 400-byte line before $GNGGA
  bool noFix = false;      // no position: fix quality 0, empty fields, time still there
  // Every third $GNGGA (bursts 3, 6, 9, ...), each damaged in its own way:
  bool checksumForm = false;  // "*ZZ" where its checksum belongs
  bool longGga = false;       // padded to kLongGgaLength, checksum valid
  bool badTime = false;       // time field "ABCDEF", checksum valid
  // $GNRMC's date as a receiver with a week-number rollover fault gives it,
  // 1024 weeks back; or its status "V", the receiver vouching for nothing.
  bool rmcRollover = false;
  bool rmcVoid = false;
  std::optional<std::uint32_t> hangupAfter;  // seconds until the device vanishes
};

// Adds one fault by its name ("checksum", "hangup-after=5", ...); false
// with `error` set for an unknown name or a bad number.
bool AddFault(std::string_view kind, Faults& faults, std::string& error);

// The fixed bytes and sizes of the damaged lines.
inline constexpr std::string_view kJunk = "\xFF\xFE\x7E";
inline constexpr std::size_t kLongLineLength = 400;  // without its line end
inline constexpr std::size_t kLongGgaLength = 300;   // without its line end
inline constexpr std::int64_t kRolloverSeconds = 1024LL * 7 * 24 * 60 * 60;

// Where the burst's date sentence, $GNRMC, goes: first, as u-blox receivers
// send it, or last, after $GNGLL, as receivers that end their burst with it.
enum class DatePlace { kFirst, kLast };

// The burst for the UTC second `unixSeconds`; `index` counts bursts from 0
// and picks which ones the checksum fault damages. Each element is one
// line with its line end (the junk fault's bytes belong to the $GNGGA line).
std::vector<std::string> BuildBurst(std::int64_t unixSeconds, std::uint64_t index,
                                    const Faults& faults, DatePlace date = DatePlace::kFirst);

}  // namespace gps_sim
