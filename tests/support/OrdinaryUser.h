// Runs a sandbox's programs as an ordinary user (nobody) without
// CAP_SYS_TIME, the way a person runs Tolvane: timedated lets root
// through without asking polkit, so only a caller of another user shows what
// the password dialog does to the clock.
//
// The build tree may lie in a folder only root can enter (CI clones into
// mktemp -d), so the user runs copies of the programs and files it needs,
// kept in the sandbox. The sandbox opens for entering, not for listing; the
// folders the user writes to are the user's own and closed to others, as the
// port map insists for the ports folder.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ChildProcess.h"

namespace test_support {

class OrdinaryUser {
 public:
  static constexpr uid_t kId = 65534;  // nobody, and nogroup, on Debian

  explicit OrdinaryUser(Sandbox& sandbox)
      : copies_(sandbox.base() + "/bin"), home_(sandbox.base() + "/home") {
    ok_ = sandbox.ok() && ::chmod(sandbox.base().c_str(), 0711) == 0 &&
          ::mkdir(copies_.c_str(), 0755) == 0 && Own(sandbox.portsDir(), true) &&
          Own(sandbox.stateDir(), true) && Own(sandbox.sysfsDir(), false) && Own(home_, true) &&
          Own(RuntimeDir(), true);
    sandbox.Set("HOME", home_);
    sandbox.Set("XDG_RUNTIME_DIR", RuntimeDir());
  }

  bool ok() const { return ok_; }
  // A folder of the user's own, for what the programs write.
  const std::string& Home() const { return home_; }

  // A copy of `file` that the user may read and run, under `name` (by
  // default the file's own); its path.
  std::string Copy(const std::string& file, const std::string& name = {}) const {
    const std::string copy =
        copies_ + "/" + (name.empty() ? std::filesystem::path(file).filename().string() : name);
    std::error_code error;
    std::filesystem::copy_file(file, copy, std::filesystem::copy_options::overwrite_existing,
                               error);
    return !error && ::chmod(copy.c_str(), 0755) == 0 ? copy : std::string();
  }

  // setpriv's arguments that run `command` as the user, without CAP_SYS_TIME.
  static std::vector<std::string> Command(const std::vector<std::string>& command) {
    const std::string id = std::to_string(kId);
    std::vector<std::string> args{"--reuid=" + id,
                                  "--regid=" + id,
                                  "--clear-groups",
                                  "--inh-caps=-sys_time",
                                  "--bounding-set=-sys_time",
                                  "--"};
    args.insert(args.end(), command.begin(), command.end());
    return args;
  }

 private:
  std::string RuntimeDir() const { return home_ + "/runtime"; }

  // `path` made (unless it is there) and given to the user, open to nobody else.
  static bool Own(const std::string& path, bool make) {
    return (!make || ::mkdir(path.c_str(), 0700) == 0) && ::chown(path.c_str(), kId, kId) == 0 &&
           ::chmod(path.c_str(), 0700) == 0;
  }

  std::string copies_;
  std::string home_;
  bool ok_ = false;
};

}  // namespace test_support
