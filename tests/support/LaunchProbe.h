// What a program a test starts will hold, read before the test starts it:
// /bin/cat of /proc/self/status, launched exactly as the program will be
// (the same launcher, the same arguments before the program's own). The
// e2e tests check with it that nothing they start can set this machine's
// clock.
#pragma once

#include <string>
#include <vector>

#include "ChildProcess.h"
#include "ClockCapability.h"

namespace test_support {

struct LaunchProbe {
  int exitCode = -1;
  std::vector<std::string> status;  // the lines of /proc/self/status
  std::string transcript;

  // Read, and CAP_SYS_TIME in none of the five sets: not even an inherited
  // or ambient right could bring it back in what the launcher runs next.
  [[nodiscard]] bool WithoutClockRight() const {
    const ClockCapability found =
        ClockCapabilityIn(status, {"CapInh", "CapPrm", "CapEff", "CapBnd", "CapAmb"});
    return exitCode == 0 && found.setsFound == 5 && !found.anyHolds;
  }

  // "Uid:\t<real>\t<effective>\t<saved>\t<filesystem>"; empty when unread.
  [[nodiscard]] std::string UidLine() const {
    for (const auto& line : status) {
      if (line.rfind("Uid:", 0) == 0) {
        return line;
      }
    }
    return {};
  }
};

// `launcher launchArgs... /bin/cat /proc/self/status`, in `sandbox`.
inline LaunchProbe ProbeLaunch(const std::string& launcher, std::vector<std::string> launchArgs,
                               const Sandbox& sandbox) {
  launchArgs.insert(launchArgs.end(), {"/bin/cat", "/proc/self/status"});
  ChildProcess probe(launcher, launchArgs, sandbox, "probe");
  probe.Drain(Clock::now() + kPatience);
  LaunchProbe result;
  result.exitCode = probe.Wait();
  result.status = probe.lines();
  result.transcript = probe.Transcript();
  return result;
}

}  // namespace test_support
