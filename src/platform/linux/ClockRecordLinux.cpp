/*
 * Picks the clock record's path from the environment and the effective user, taking the first
 * place that applies; it creates nothing.
 */
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "platform/ClockRecord.h"

namespace platform {

namespace {

// An unset, empty or relative value gives an empty path, so the caller moves on to its next
// choice.
std::filesystem::path Variable(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && value[0] == '/' ? std::filesystem::path(value)
                                             : std::filesystem::path();
}

}  // namespace

std::filesystem::path ClockRecordPath() {
  // systemd may give several folders, separated by colons: ours is the one.
  if (std::filesystem::path state = Variable(kStateDirectoryVariable); !state.empty()) {
    const std::string text = state.string();
    // "/a:/b" gives "/a/clock.csv"; without a colon, find returns npos and the whole text is kept.
    return std::filesystem::path(text.substr(0, text.find(':'))) / "clock.csv";
  }
  if (::geteuid() == 0) {
    return "/var/lib/tolvane/clock.csv";
  }
  if (std::filesystem::path state = Variable("XDG_STATE_HOME"); !state.empty()) {
    return state / "tolvane" / "clock.csv";
  }
  if (std::filesystem::path home = Variable("HOME"); !home.empty()) {
    return home / ".local" / "state" / "tolvane" / "clock.csv";
  }
  // An empty path means no place was found.
  return {};
}

}  // namespace platform
