// The walk is the kernel's own lookup done by hand, one name at a time, so
// that each directory is checked before anything in it is believed: a
// directory that someone else may change could have any name below it
// swapped for a link at any moment, and a check of the path alone would be
// out of date by the time the path is used. A lookup by hand gets none of
// the kernel's fs.protected_symlinks either, so the walk keeps that rule
// itself.

#include "linux/PrivateDirectory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstring>
#include <deque>
#include <string>
#include <utility>
#include <vector>

namespace platform {

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) {
    ::close(fd_);
  }
}

namespace {

constexpr int kMaxLinks = 40;  // as many as the kernel follows in one lookup

std::vector<std::string> Split(const std::string& path) {
  std::vector<std::string> names;
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t slash = std::min(path.find('/', start), path.size());
    if (slash > start) {
      names.push_back(path.substr(start, slash - start));
    }
    start = slash + 1;
  }
  return names;
}

std::string Join(const std::string& dir, const std::string& name) {
  return dir == "/" ? "/" + name : dir + "/" + name;
}

std::string Failure(const std::string& what) { return what + ": " + std::strerror(errno); }

// Above the directories of our own: root's or ours, and closed to others
// unless the sticky bit keeps them from renaming what is not theirs.
std::string AboveProblem(const struct stat& info, const std::string& where) {
  if (info.st_uid != 0 && info.st_uid != ::geteuid()) {
    return where + " belongs to someone else";
  }
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (info.st_mode & S_ISVTX) == 0) {
    return where + " is writable by group or others and not sticky";
  }
  return {};
}

std::string OwnProblem(const struct stat& info, const std::string& where) {
  if (info.st_uid != ::geteuid()) {
    return where + " belongs to someone else";
  }
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return where + " is writable by group or others (chmod 700 " + where + ")";
  }
  return {};
}

using Rule = std::string (*)(const struct stat&, const std::string&);

// Opens directory `name` in `dir` (never through a link), making it first
// when asked, and checks it by `rule`; `where` becomes its path.
bool Step(UniqueFd& dir, std::string& where, const std::string& name, bool create, Rule rule,
          std::string& error) {
  const std::string next = Join(where, name);
  constexpr int kFlags = O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  // A directory above ours is only passed through: its search right is all
  // we may have (a sandbox of 0711), and a path handle needs no more. Ours
  // are read, and one we made is ours.
  const int access = rule == OwnProblem ? O_RDONLY : O_PATH;
  UniqueFd opened(::openat(dir.get(), name.c_str(), kFlags | access));
  bool made = false;
  if (opened.get() < 0 && errno == ENOENT && create) {
    made = ::mkdirat(dir.get(), name.c_str(), 0700) == 0;
    if (!made && errno != EEXIST) {
      error = Failure("mkdir " + next);
      return false;
    }
    opened = UniqueFd(::openat(dir.get(), name.c_str(), kFlags | (made ? O_RDONLY : access)));
  }
  if (opened.get() < 0) {
    const int openErrno = errno;
    struct stat info {};
    if ((openErrno == ELOOP || openErrno == ENOTDIR) &&
        ::fstatat(dir.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
      error = next + (S_ISLNK(info.st_mode) ? " is a symbolic link" : " is not a directory");
    } else {
      errno = openErrno;
      error = Failure("open " + next);
    }
    return false;
  }
  // The umask may only take bits away, but be exact about it.
  if (made && ::fchmod(opened.get(), 0700) != 0) {
    error = Failure("chmod " + next);
    return false;
  }
  struct stat info {};
  if (::fstat(opened.get(), &info) != 0) {
    error = Failure("stat " + next);
    return false;
  }
  error = rule(info, next);
  if (!error.empty()) {
    return false;
  }
  dir = std::move(opened);
  where = next;
  return true;
}

// fs.protected_symlinks' rule: in a sticky directory that others may write
// to (as /tmp), anyone may have put a link under any free name, so only
// one of the user's own or of the directory's owner is followed.
// `info` is the link's own (lstat), `link` its path; `dir` holds it.
std::string LinkProblem(int dir, const std::string& where, const struct stat& info,
                        const std::string& link) {
  struct stat folder {};
  if (::fstat(dir, &folder) != 0) {
    return Failure("stat " + where);
  }
  const bool shared = (folder.st_mode & S_ISVTX) != 0 && (folder.st_mode & S_IWOTH) != 0;
  if (shared && info.st_uid != ::geteuid() && info.st_uid != folder.st_uid) {
    return link + " is a link that belongs to someone else, in a sticky folder";
  }
  return {};
}

bool OpenRoot(UniqueFd& dir, std::string& where, std::string& error) {
  dir = UniqueFd(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  where = "/";
  struct stat info {};
  if (dir.get() < 0 || ::fstat(dir.get(), &info) != 0) {
    error = Failure("open /");
    return false;
  }
  error = AboveProblem(info, where);
  return error.empty();
}

}  // namespace

UniqueFd OpenPrivateDirectory(const std::string& path, int ownLevels, bool create,
                              std::string& error) {
  error.clear();
  if (path.empty()) {
    error = "no directory given";
    return UniqueFd();
  }
  std::string absolute = path;
  if (path[0] != '/') {
    std::array<char, PATH_MAX> cwd{};
    if (::getcwd(cwd.data(), cwd.size()) == nullptr) {
      error = Failure("getcwd");
      return UniqueFd();
    }
    absolute = Join(cwd.data(), path);
  }
  const std::vector<std::string> names = Split(absolute);
  const auto own = static_cast<std::size_t>(ownLevels);
  if (ownLevels < 1 || names.size() < own) {
    error = path + " has no directory of its own to hold";
    return UniqueFd();
  }
  for (std::size_t i = names.size() - own; i < names.size(); ++i) {
    if (names[i] == "." || names[i] == "..") {
      error = path + " must name its own directories plainly, without . or ..";
      return UniqueFd();
    }
  }

  UniqueFd dir;
  std::string where;
  if (!OpenRoot(dir, where, error)) {
    return UniqueFd();
  }
  std::deque<std::string> above(names.begin(), names.end() - static_cast<std::ptrdiff_t>(own));
  int links = 0;
  while (!above.empty()) {
    const std::string name = above.front();
    above.pop_front();
    if (name == ".") {
      continue;
    }
    struct stat info {};
    if (::fstatat(dir.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISLNK(info.st_mode)) {
      // Put there by the owner of a directory we trust, or, in a shared
      // sticky one, by its owner or us; where it leads is walked like the rest.
      const std::string link = Join(where, name);
      error = LinkProblem(dir.get(), where, info, link);
      if (!error.empty()) {
        return UniqueFd();
      }
      std::array<char, PATH_MAX> target{};
      const ssize_t length =
          ::readlinkat(dir.get(), name.c_str(), target.data(), target.size() - 1);
      if (length <= 0) {
        error = Failure("readlink " + link);
        return UniqueFd();
      }
      if (++links > kMaxLinks) {
        error = link + ": too many symbolic links";
        return UniqueFd();
      }
      const std::string to(target.data(), static_cast<std::size_t>(length));
      const std::vector<std::string> parts = Split(to);
      above.insert(above.begin(), parts.begin(), parts.end());
      if (to[0] == '/' && !OpenRoot(dir, where, error)) {
        return UniqueFd();
      }
      continue;
    }
    if (!Step(dir, where, name, create, AboveProblem, error)) {
      return UniqueFd();
    }
  }
  for (std::size_t i = names.size() - own; i < names.size(); ++i) {
    if (!Step(dir, where, names[i], create, OwnProblem, error)) {
      return UniqueFd();
    }
  }
  return dir;
}

}  // namespace platform
