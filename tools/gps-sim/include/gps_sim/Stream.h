// What goes on the line besides building sentences: a capture file made
// ready for replay, and a burst cut to what the line carries in a second.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace gps_sim {

// The capture without its comment lines (those that begin with "#", up to
// and including their LF); every other byte as it is.
std::string StripCommentLines(std::string_view capture);

// Leaves out, in order, each line that no longer fits into one second at
// `bitsPerSecond` (10 bits a byte; 0: everything fits), as a receiver drops
// messages its transmit buffer cannot take. Returns how many were left out.
std::size_t FitToSecond(std::vector<std::string>& lines, std::uint32_t bitsPerSecond);

}  // namespace gps_sim
