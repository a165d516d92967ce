// Text the simulators print: bytes as hex, wall-clock stamps, whole lines.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace tools {

// "A0 01 00 A1": each byte as two uppercase hex digits, one space between.
std::string FormatHex(std::string_view bytes);

// "12:34:56.789" from a local time of day.
std::string FormatTimeOfDay(int hour, int minute, int second, int millisecond);

// The same for a moment of the wall clock, in local time.
std::string FormatLocalTime(std::chrono::system_clock::time_point when);

// One line on standard output, flushed at once: whoever started us reads
// the output line by line through a pipe.
void PrintLine(std::string_view line);

// One line on standard error, "<program>: <message>".
void PrintError(std::string_view program, std::string_view message);

}  // namespace tools
