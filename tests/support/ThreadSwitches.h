// Context switches of this process's threads with a given name, from
// /proc/self/task/<tid>/status: a thread that sleeps properly adds none.
#pragma once

#include <dirent.h>

#include <cstdint>
#include <fstream>
#include <string>

namespace platform::test {

// Voluntary plus involuntary switches summed over the threads named `name`
// (as set with pthread_setname_np); -1 when there is no such thread.
inline std::int64_t ThreadSwitches(const std::string& name) {
  DIR* dir = ::opendir("/proc/self/task");
  if (dir == nullptr) {
    return -1;
  }
  std::int64_t total = -1;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string task = std::string("/proc/self/task/") + entry->d_name;
    std::ifstream comm(task + "/comm");
    std::string threadName;
    if (entry->d_name[0] == '.' || !std::getline(comm, threadName) || threadName != name) {
      continue;
    }
    std::ifstream status(task + "/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0 ||
          line.rfind("nonvoluntary_ctxt_switches:", 0) == 0) {
        total = (total < 0 ? 0 : total) + std::stoll(line.substr(line.find(':') + 1));
      }
    }
  }
  ::closedir(dir);
  return total;
}

}  // namespace platform::test
