// A directory that nobody but us (and root) can change under us: the virtual
// ports directory, which the simulators write and the port map reads. Both
// open it through this one rule, so that what the writer accepts the map
// believes, and both then work through the handle, never the path again.
#pragma once

#include <string>
#include <utility>

namespace platform {

// An open descriptor, closed with its owner; -1 for none.
class UniqueFd {
 public:
  explicit UniqueFd(int fd = -1) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd();
  [[nodiscard]] int get() const { return fd_; }

 private:
  int fd_;
};

// Opens `path` (absolute, or relative to the working directory) as a
// directory handle (O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC), walking down from
// "/" and checking each directory before a name is looked up in it:
//   - the last `ownLevels` directories of the path must be ours, closed to
//     group and others, and no symbolic links;
//   - every directory above them, up to "/", must be ours or root's, and
//     writable by group or others only with the sticky bit (as /tmp is,
//     where nobody else may rename or remove what is ours).
// A symbolic link above the own directories is followed: it lies in a
// directory already checked, and the way it leads is checked the same way.
// But not one in a sticky directory that others may write to (as /tmp)
// unless it is ours or that directory's owner's: anyone may have planted it
// there (the kernel's fs.protected_symlinks rule, which a walk by hand does
// not get from the kernel).
// With `create`, missing directories are made on the way, with mode 0700.
// Returns the handle, or none (-1) with `error` saying which directory
// failed and why.
UniqueFd OpenPrivateDirectory(const std::string& path, int ownLevels, bool create,
                              std::string& error);

}  // namespace platform
