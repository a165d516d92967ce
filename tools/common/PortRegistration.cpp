#include "tools/PortRegistration.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstring>
#include <set>
#include <vector>

#include "platform/SerialPortMap.h"

namespace tools {

namespace {

std::string Failure(const std::string& what) { return what + ": " + std::strerror(errno); }

// Holds an exclusive lock on a directory while it lives.
class DirectoryLock {
 public:
  explicit DirectoryLock(const std::string& path)
      : fd_(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (fd_ >= 0) {
      while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
      }
    }
  }
  DirectoryLock(const DirectoryLock&) = delete;
  DirectoryLock& operator=(const DirectoryLock&) = delete;
  ~DirectoryLock() {
    if (fd_ >= 0) {
      ::close(fd_);  // releases the lock
    }
  }
  bool ok() const { return fd_ >= 0; }

 private:
  int fd_;
};

std::optional<std::string> ReadLink(const std::string& path) {
  std::array<char, PATH_MAX> target{};
  const ssize_t length = ::readlink(path.c_str(), target.data(), target.size() - 1);
  if (length < 0) {
    return std::nullopt;
  }
  return std::string(target.data(), static_cast<std::size_t>(length));
}

// A name is free when nothing is there, or only a link to a tty that is
// gone: what a simulator that was killed outright leaves behind.
bool IsFree(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) {
    return errno == ENOENT;
  }
  return S_ISLNK(info.st_mode) && ::stat(path.c_str(), &info) != 0 && errno == ENOENT;
}

// The last step of every write: a reader sees the old entry or the new one.
bool RenameIntoPlace(const std::string& temp, const std::string& path, std::string& error) {
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    error = Failure("rename " + temp);
    ::unlink(temp.c_str());
    return false;
  }
  return true;
}

bool WriteNameFile(const std::string& temp, const std::string& path, const std::string& name,
                   std::string& error) {
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    error = Failure("create " + temp);
    return false;
  }
  const std::string text = name + "\n";
  const ssize_t written = ::write(fd, text.data(), text.size());
  const int writeErrno = errno;
  ::close(fd);
  if (written != static_cast<ssize_t>(text.size())) {
    errno = written < 0 ? writeErrno : ENOSPC;
    error = Failure("write " + temp);
    ::unlink(temp.c_str());
    return false;
  }
  return RenameIntoPlace(temp, path, error);
}

bool WriteLink(const std::string& temp, const std::string& path, const std::string& target,
               std::string& error) {
  ::unlink(temp.c_str());  // a leftover of an earlier run with our pid
  if (::symlink(target.c_str(), temp.c_str()) != 0) {
    error = Failure("symlink " + temp);
    return false;
  }
  return RenameIntoPlace(temp, path, error);
}

}  // namespace

bool WritePortEntry(const std::string& directory, const std::string& portName,
                    const std::string& ttyPath, const std::optional<std::string>& deviceName,
                    std::string& error) {
  const std::string path = directory + "/" + portName;
  // Temporary names the map skips: they do not begin with "COM".
  const std::string temp = directory + "/." + portName + "." + std::to_string(::getpid());
  if (deviceName && !WriteNameFile(temp + ".name", path + ".name", *deviceName, error)) {
    return false;
  }
  if (!WriteLink(temp, path, ttyPath, error)) {
    if (deviceName) {
      ::unlink((path + ".name").c_str());
    }
    return false;
  }
  return true;
}

std::optional<unsigned long> ParsePortName(std::string_view name) {
  if (name.size() < 4 || name.size() > 12) {
    return std::nullopt;
  }
  for (std::size_t i = 0; i < 3; ++i) {
    if ((name[i] | 0x20) != "com"[i]) {
      return std::nullopt;
    }
  }
  const std::string_view digits = name.substr(3);
  if (digits[0] == '0') {
    return std::nullopt;
  }
  unsigned long number = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') {
      return std::nullopt;
    }
    number = number * 10 + static_cast<unsigned long>(c - '0');
  }
  return number;
}

bool EnsurePrivateDirectory(const std::string& path, std::string& error) {
  if (path.empty()) {
    error = "no ports directory";
    return false;
  }
  // Outermost first, so each parent we create is there for the next.
  std::vector<std::string> levels;
  for (std::size_t slash = path.find('/', 1); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    levels.push_back(path.substr(0, slash));
  }
  levels.push_back(path);
  for (const std::string& level : levels) {
    if (level.empty() || level.back() == '/') {
      continue;
    }
    if (::mkdir(level.c_str(), 0700) == 0) {
      // The umask may only take bits away, but be exact about it.
      if (::chmod(level.c_str(), 0700) != 0) {
        error = Failure("chmod " + level);
        return false;
      }
    } else if (errno != EEXIST) {
      error = Failure("mkdir " + level);
      return false;
    }
  }
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) {
    error = Failure("stat " + path);
    return false;
  }
  if (!S_ISDIR(info.st_mode)) {
    error = path + " is not a directory";
    return false;
  }
  if (info.st_uid != ::geteuid()) {
    error = path + " belongs to someone else; the port map ignores it";
    return false;
  }
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    error =
        path + " is writable by group or others; the port map ignores it (chmod 700 " + path + ")";
    return false;
  }
  return true;
}

std::unique_ptr<PortRegistration> PortRegistration::Register(const RegistrationRequest& request,
                                                             std::string& error) {
  const std::string directory = platform::VirtualPortsDirectory();
  if (!EnsurePrivateDirectory(directory, error)) {
    return nullptr;
  }
  DirectoryLock lock(directory);
  if (!lock.ok()) {
    error = Failure("open " + directory);
    return nullptr;
  }

  // Names the map already gives out (real ports above all) are taken too.
  std::set<std::string> mapped;
  for (const auto& entry : platform::ReadSerialPortMap().entries) {
    mapped.insert(entry.portName);
  }

  const unsigned long first = request.port.value_or(request.firstPort);
  const unsigned long count = request.port ? 1 : kSearchLength;
  std::string portName;
  for (unsigned long number = first; number < first + count; ++number) {
    const std::string candidate = "COM" + std::to_string(number);
    std::string path = directory;
    path += '/';
    path += candidate;
    if (mapped.count(candidate) == 0 && IsFree(path)) {
      portName = candidate;
      break;
    }
  }
  if (portName.empty()) {
    error = request.port ? "COM" + std::to_string(first) + " is taken"
                         : "no free port from COM" + std::to_string(first) + " to COM" +
                               std::to_string(first + count - 1);
    return nullptr;
  }

  std::unique_ptr<PortRegistration> registration(new PortRegistration());
  registration->directory_ = directory;
  registration->ttyPath_ = request.ttyPath;
  registration->portName_ = portName;
  registration->linkPath_ = directory + "/" + portName;
  registration->namePath_ = registration->linkPath_ + ".name";
  if (!WritePortEntry(directory, portName, request.ttyPath, request.deviceName, error)) {
    return nullptr;
  }
  registration->registered_ = true;

  // The map has rules of its own about whom it trusts (the directories
  // above ours, too); only its own answer tells that the program will see us.
  if (platform::FindPortDevice(portName) != request.ttyPath) {
    error = portName + " in " + directory +
            " is not in the port map: the directory and its parents must be yours and not "
            "writable by group or others";
    registration->UnregisterLocked();
    return nullptr;
  }
  return registration;
}

void PortRegistration::Unregister() {
  if (!registered_) {
    return;
  }
  DirectoryLock lock(directory_);
  UnregisterLocked();
}

void PortRegistration::UnregisterLocked() {
  registered_ = false;
  const auto target = ReadLink(linkPath_);
  if (target && *target != ttyPath_) {
    return;  // someone else's port now, name file and all
  }
  if (target) {
    ::unlink(linkPath_.c_str());
  }
  ::unlink(namePath_.c_str());
}

}  // namespace tools
