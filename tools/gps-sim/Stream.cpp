/*
 * Filters text before it is sent, dropping whole lines from a replay capture or whole sentences
 * from a burst.
 */
#include "gps_sim/Stream.h"

namespace gps_sim {

std::string StripCommentLines(std::string_view capture) {
  std::string kept;
  kept.reserve(capture.size());
  std::size_t at = 0;
  while (at < capture.size()) {
    const std::size_t newline = capture.find('\n', at);
    const std::size_t end = newline == std::string_view::npos ? capture.size() : newline + 1;
    if (capture[at] != '#') {
      kept.append(capture.substr(at, end - at));
    }
    at = end;
  }
  return kept;
}

std::size_t FitToSecond(std::vector<std::string>& lines, std::uint32_t bitsPerSecond) {
  if (bitsPerSecond == 0) {
    return 0;
  }
  // At 9600 bit/s room starts at 960 bytes; a line too long is passed over, and a shorter one
  // after it may still go.
  std::size_t room = bitsPerSecond / 10;
  std::vector<std::string> kept;
  for (auto& line : lines) {
    if (line.size() <= room) {
      room -= line.size();
      kept.push_back(std::move(line));
    }
  }
  const std::size_t left = lines.size() - kept.size();
  lines = std::move(kept);
  return left;
}

}  // namespace gps_sim
