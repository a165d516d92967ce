/*
 * Formats bytes and times as text and writes single lines to stdout and stderr. Each line is
 * flushed at once, so a reader on a pipe need not wait for a buffer to fill.
 */
#include "tools/Output.h"

#include <cstdio>
#include <ctime>

namespace tools {

std::string FormatHex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(bytes.size() * 3);
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    // The space goes before every byte but the first, so none trails: A0 01 becomes "A0 01".
    if (!text.empty()) {
      text += ' ';
    }
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0x0F];
  }
  return text;
}

std::string FormatTimeOfDay(int hour, int minute, int second, int millisecond) {
  char text[32];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", hour, minute, second, millisecond);
  return text;
}

std::string FormatLocalTime(std::chrono::system_clock::time_point when) {
  const auto since = when.time_since_epoch();
  // Rounding down keeps the milliseconds from going negative before the epoch: -0.25 s splits into
  // -1 s and 750 ms.
  const auto seconds = std::chrono::floor<std::chrono::seconds>(since);
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(since - seconds);
  const std::time_t whole = static_cast<std::time_t>(seconds.count());
  std::tm local{};
  ::localtime_r(&whole, &local);
  return FormatTimeOfDay(local.tm_hour, local.tm_min, local.tm_sec,
                         static_cast<int>(millis.count()));
}

void PrintLine(std::string_view line) {
  // A reader that went away must not take us down: SIGPIPE is ignored and
  // a failed write is simply lost.
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

void PrintError(std::string_view program, std::string_view message) {
  // A string_view need not end in a NUL, so its length is passed as the precision, which printf
  // wants as an int.
  std::fprintf(stderr, "%.*s: %.*s\n", static_cast<int>(program.size()), program.data(),
               static_cast<int>(message.size()), message.data());
  std::fflush(stderr);
}

}  // namespace tools
