// Reading CAP_SYS_TIME out of a process's /proc status, and the system bus
// they see: the tests check that neither they nor the programs they start
// can set this machine's clock, nor ask its time service to.
#pragma once

#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

namespace test_support {

inline constexpr int kCapSysTime = 25;

// The system bus every test program and its children see unless a test sets
// up its own: a path below a file, where no socket can ever be.
inline constexpr const char* kNoSystemBus = "unix:path=/dev/null/no-system-bus";

struct ClockCapability {
  int setsFound = 0;      // of the capability sets asked about
  bool anyHolds = false;  // CAP_SYS_TIME in any of them
};

// The capability sets named (e.g. "CapEff") in the lines of a status file.
inline ClockCapability ClockCapabilityIn(const std::vector<std::string>& status,
                                         std::initializer_list<const char*> sets) {
  ClockCapability found;
  for (const auto& line : status) {
    for (const char* set : sets) {
      const std::string prefix = std::string(set) + ":";
      if (line.rfind(prefix, 0) == 0) {
        const auto bits = std::stoull(line.substr(prefix.size()), nullptr, 16);
        found.anyHolds = found.anyHolds || ((bits >> kCapSysTime) & 1U) != 0;
        ++found.setsFound;
      }
    }
  }
  return found;
}

// The status lines of a process: "self" or a pid.
inline std::vector<std::string> StatusOf(const std::string& process) {
  std::ifstream file("/proc/" + process + "/status");
  std::vector<std::string> lines;
  for (std::string line; std::getline(file, line);) {
    lines.push_back(line);
  }
  return lines;
}

inline std::vector<std::string> OwnStatus() { return StatusOf("self"); }

// False unless the process's status was read and CAP_SYS_TIME is in none of
// its permitted, effective and bounding sets.
inline bool CannotSetClock(const std::string& process) {
  const ClockCapability found =
      ClockCapabilityIn(StatusOf(process), {"CapPrm", "CapEff", "CapBnd"});
  return found.setsFound == 3 && !found.anyHolds;
}

}  // namespace test_support
