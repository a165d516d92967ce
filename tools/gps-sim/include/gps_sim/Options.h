// gps-sim's command line.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gps_sim/Nmea.h"
#include "tools/Args.h"

namespace gps_sim {

inline constexpr std::string_view kDefaultName = "Prolific USB-to-Serial Comm Port (simulated)";
inline constexpr unsigned long kFirstPort = 10;
inline constexpr std::uint32_t kDefaultRate = 9600;
inline constexpr std::uint32_t kMaxRate = 4'000'000;
inline constexpr std::chrono::milliseconds kMaxPhase{999};
inline constexpr std::chrono::milliseconds kMaxJitter{200};

struct Options : tools::DeviceOptions {
  Options() { name = kDefaultName; }
  std::uint32_t rate = kDefaultRate;   // bit/s on the line; 0: unpaced
  std::optional<std::int64_t> start;   // UTC seconds of the first burst
  std::optional<std::uint64_t> count;  // bursts, or passes of a replay
  std::optional<std::string> replay;
  // How long after its second each burst starts, and how far at random it
  // may move from there, as real receivers do.
  std::optional<std::chrono::milliseconds> phase;
  std::optional<std::chrono::milliseconds> jitter;
  bool dateLast = false;    // $GNRMC at the end of the burst
  bool tellBursts = false;  // a "burst" line as each burst's first byte goes
  Faults faults;
};

struct ParsedOptions {
  Options options;
  std::string error;  // set: the command line was not usable
};

ParsedOptions ParseOptions(const std::vector<std::string>& args);

// Seconds since 1970 for "YYYY-MM-DDThh:mm:ssZ", none for anything else.
// Years 2000 to 2099 only: RMC carries the year in two digits.
std::optional<std::int64_t> ParseUtcInstant(std::string_view text);

std::string Usage();

}  // namespace gps_sim
