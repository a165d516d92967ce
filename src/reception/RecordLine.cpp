/*
 * Turns the outcome of a clock setting into one CSV line. SettingEntry fills an entry from a GPS
 * setting but leaves the time, port and device at their defaults, so these must be filled in
 * before RecordLine joins the fields in the order of kRecordHeader.
 */
#include "RecordLine.h"

#include <cstdio>

#include "ClockText.h"
#include "platform/Clock.h"

namespace {

std::string Field(std::string_view text) {
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) {
    return std::string(text);
  }
  std::string quoted = "\"";
  // Only quotes are doubled; commas and line breaks stand as they are inside the outer quotes:
  // a"b,c becomes "a""b,c".
  for (const char c : text) {
    quoted += c;
    if (c == '"') {
      quoted += '"';
    }
  }
  return quoted + '"';
}

std::string UtcText(std::int64_t ms) {
  const std::optional<SYSTEMTIME> time = platform::UnixMsToSystemTime(ms);
  if (!time) {
    return {};
  }
  char text[64];
  std::snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02u.%03uZ", time->wYear, time->wMonth,
                time->wDay, time->wHour, time->wMinute, time->wSecond, time->wMilliseconds);
  return text;
}

}  // namespace

std::string_view RecordResult(const GpsReception::Setting& setting) {
  if (setting.set) {
    return kRecordSet;
  }
  // Not set, the refusal text alone tells the two results apart: empty means failed.
  return setting.refusal.empty() ? kRecordFailed : kRecordRefused;
}

RecordEntry SettingEntry(const GpsReception::Setting& setting,
                         std::optional<std::int32_t> delayMs) {
  RecordEntry entry;
  entry.offsetMs = setting.offsetMs;
  // The delay was used only where the burst's start was seen.
  if (setting.timed) {
    entry.delayMs = delayMs;
  }
  entry.result = RecordResult(setting);
  entry.detail = setting.refusal;
  return entry;
}

std::string RecordLine(const RecordEntry& entry) {
  std::string line = UtcText(entry.utcMs);
  line += ',' + Field(entry.port);
  line += ',' + Field(entry.device);
  // A missing value still gets its comma, so the later columns keep their places.
  line += ',' + (entry.offsetMs ? SignedSeconds(*entry.offsetMs) : std::string());
  line += ',' + (entry.delayMs ? Seconds(*entry.delayMs) : std::string());
  line += ',' + Field(entry.result);
  line += ',' + Field(entry.detail);
  return line;
}
