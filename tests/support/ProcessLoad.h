// What this process costs while it should be idle: CPU time of all its
// threads, and the context switches of every thread but the main one (the
// test's own, which may be running a message loop meanwhile). A thread that
// spins shows in the first; one that loops on short sleeps, in the second.
#pragma once

#include <dirent.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

namespace platform::test {

// The entries of a directory such as /proc/self/fd or /proc/self/task.
inline std::size_t CountEntries(const char* dir) {
  std::size_t n = 0;
  if (DIR* d = ::opendir(dir)) {
    while (const dirent* e = ::readdir(d)) {
      if (e->d_name[0] != '.') {
        ++n;
      }
    }
    ::closedir(d);
  }
  return n;
}

struct ProcessLoad {
  double cpuSeconds = 0;
  std::int64_t workerSwitches = 0;
};

inline ProcessLoad MeasureProcessLoad() {
  ProcessLoad load;
  std::ifstream stat("/proc/self/stat");
  const std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // utime and stime are fields 14 and 15; the command name before them may
  // hold anything, so count from its closing parenthesis.
  const auto after = text.rfind(')');
  unsigned long utime = 0;
  unsigned long stime = 0;
  if (after != std::string::npos &&
      std::sscanf(text.c_str() + after + 1, " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu",
                  &utime, &stime) == 2) {
    load.cpuSeconds =
        static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
  }
  const std::string self = std::to_string(::getpid());
  if (DIR* dir = ::opendir("/proc/self/task")) {
    while (const dirent* entry = ::readdir(dir)) {
      if (entry->d_name[0] == '.' || self == entry->d_name) {
        continue;
      }
      std::ifstream status(std::string("/proc/self/task/") + entry->d_name + "/status");
      std::string line;
      while (std::getline(status, line)) {
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0 ||
            line.rfind("nonvoluntary_ctxt_switches:", 0) == 0) {
          load.workerSwitches += std::stoll(line.substr(line.find(':') + 1));
        }
      }
    }
    ::closedir(dir);
  }
  return load;
}

}  // namespace platform::test
