// The relay: two 4-byte commands, ON (A0 01 01 A2) and OFF (A0 01 00 A1);
// the last byte is the low 8 bits of the sum of the three before it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/Args.h"

namespace relay_sim {

enum class Command { kOn, kOff, kBad };

// What a group of received bytes asks for: only exactly the 4 bytes of ON
// or OFF do anything; every other group, short ones too, is kBad.
Command ParseCommand(std::string_view bytes);

class Relay {
 public:
  // Carries out a group of received bytes; returns the report without its
  // time stamp: "ON", "OFF" or "BAD A0 01 02 A3".
  std::string Apply(std::string_view bytes);
  bool on() const { return on_; }

 private:
  bool on_ = false;  // a relay starts released
};

inline constexpr std::string_view kDefaultName = "USB Serial Relay (simulated)";
inline constexpr unsigned long kFirstPort = 20;

struct Options : tools::DeviceOptions {
  Options() { name = kDefaultName; }
  bool state = false;  // print the final state at exit
};

struct ParsedOptions {
  Options options;
  std::string error;  // set: the command line was not usable
};

ParsedOptions ParseOptions(const std::vector<std::string>& args);

std::string Usage();

}  // namespace relay_sim
