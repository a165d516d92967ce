// A line of the record of the clock's settings (platform/ClockRecord.h):
// when, from which port and device, how far off the PC was, by which rule,
// and what came of it. CSV as spreadsheets read it: a field holding a comma,
// a quote or a line break is quoted, its quotes doubled.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "GpsReception.h"

inline constexpr std::string_view kRecordHeader =
    "utc,port,device,offset_s,receiver_delay_s,result,detail";

// What came of a run, as its line says it.
inline constexpr std::string_view kRecordSet = "set";
inline constexpr std::string_view kRecordFailed = "failed";    // the system said no
inline constexpr std::string_view kRecordRefused = "refused";  // no date that can be right
inline constexpr std::string_view kRecordNoReceiver = "no receiver";
inline constexpr std::string_view kRecordNoFix = "no fix";  // a receiver, no fifth sentence

struct RecordEntry {
  std::int64_t utcMs = 0;                // the PC's clock as the line is written
  std::string port;                      // "COM3"; empty without a receiver
  std::string device;                    // the port's device name
  std::optional<std::int64_t> offsetMs;  // the instant set minus the PC's clock
  std::optional<std::int32_t> delayMs;   // the receiver's delay used; none: the half-second rule
  std::string_view result;
  std::string detail;  // why, where there is more to say
};

// The result of a GPS setting.
std::string_view RecordResult(const GpsReception::Setting& setting);

// The entry of a GPS setting, given the delay the run had.
RecordEntry SettingEntry(const GpsReception::Setting& setting, std::optional<std::int32_t> delayMs);

// The line, without its line feed: "2026-12-18T05:40:12.345Z,COM3,...".
std::string RecordLine(const RecordEntry& entry);
