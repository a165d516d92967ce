#include "tools/PortRegistration.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstring>
#include <optional>
#include <set>
#include <string>

#include "linux/VirtualPorts.h"
#include "platform/PortName.h"
#include "platform/SerialPortMap.h"

namespace tools {

namespace {

std::string Failure(const std::string& what) { return what + ": " + std::strerror(errno); }

// Holds an exclusive lock on an open directory while it lives.
class DirectoryLock {
 public:
  explicit DirectoryLock(int fd) : fd_(fd) {
    while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
    }
  }
  DirectoryLock(const DirectoryLock&) = delete;
  DirectoryLock& operator=(const DirectoryLock&) = delete;
  ~DirectoryLock() { ::flock(fd_, LOCK_UN); }

 private:
  int fd_;
};

std::optional<std::string> ReadLinkAt(int dir, const std::string& name) {
  std::array<char, PATH_MAX> target{};
  const ssize_t length = ::readlinkat(dir, name.c_str(), target.data(), target.size() - 1);
  if (length < 0) {
    return std::nullopt;
  }
  return std::string(target.data(), static_cast<std::size_t>(length));
}

// A name is free when nothing is there, or only a link that a simulator
// killed outright left behind: to a tty that is gone, or to one that is
// someone else's now (its pty number handed on), which the map no longer
// lists for us.
bool IsFree(int dir, const std::string& name) {
  struct stat info {};
  if (::fstatat(dir, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    return errno == ENOENT;
  }
  if (!S_ISLNK(info.st_mode)) {
    return false;
  }
  if (::fstatat(dir, name.c_str(), &info, 0) != 0) {
    return errno == ENOENT;
  }
  return !platform::IsUsersTty(info);
}

// The last step of every write: a reader sees the old entry or the new one.
bool RenameIntoPlace(int dir, const std::string& temp, const std::string& name,
                     const std::string& where, std::string& error) {
  if (::renameat(dir, temp.c_str(), dir, name.c_str()) != 0) {
    error = Failure("rename " + where + "/" + temp);
    ::unlinkat(dir, temp.c_str(), 0);
    return false;
  }
  return true;
}

bool WriteNameFile(int dir, const std::string& temp, const std::string& name,
                   const std::string& deviceName, const std::string& where, std::string& error) {
  const int fd =
      ::openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    error = Failure("create " + where + "/" + temp);
    return false;
  }
  const std::string text = deviceName + "\n";
  const ssize_t written = ::write(fd, text.data(), text.size());
  const int writeErrno = errno;
  ::close(fd);
  if (written != static_cast<ssize_t>(text.size())) {
    errno = written < 0 ? writeErrno : ENOSPC;
    error = Failure("write " + where + "/" + temp);
    ::unlinkat(dir, temp.c_str(), 0);
    return false;
  }
  return RenameIntoPlace(dir, temp, name, where, error);
}

bool WriteLink(int dir, const std::string& temp, const std::string& name, const std::string& target,
               const std::string& where, std::string& error) {
  ::unlinkat(dir, temp.c_str(), 0);  // a leftover of an earlier run with our pid
  if (::symlinkat(target.c_str(), dir, temp.c_str()) != 0) {
    error = Failure("symlink " + where + "/" + temp);
    return false;
  }
  return RenameIntoPlace(dir, temp, name, where, error);
}

// One port's entry in the open directory `dir` (`where` names it in errors).
bool WriteEntryAt(int dir, const std::string& where, const std::string& portName,
                  const std::string& ttyPath, const std::optional<std::string>& deviceName,
                  std::string& error) {
  // Temporary names the map skips: they do not begin with "COM".
  const std::string temp = "." + portName + "." + std::to_string(::getpid());
  if (deviceName &&
      !WriteNameFile(dir, temp + ".name", portName + ".name", *deviceName, where, error)) {
    return false;
  }
  if (!WriteLink(dir, temp, portName, ttyPath, where, error)) {
    if (deviceName) {
      ::unlinkat(dir, (portName + ".name").c_str(), 0);
    }
    return false;
  }
  return true;
}

}  // namespace

bool WritePortEntry(const std::string& directory, const std::string& portName,
                    const std::string& ttyPath, const std::optional<std::string>& deviceName,
                    std::string& error) {
  const platform::UniqueFd dir(
      ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (dir.get() < 0) {
    error = Failure("open " + directory);
    return false;
  }
  return WriteEntryAt(dir.get(), directory, portName, ttyPath, deviceName, error);
}

std::unique_ptr<PortRegistration> PortRegistration::Register(const RegistrationRequest& request,
                                                             std::string& error) {
  std::unique_ptr<PortRegistration> registration(new PortRegistration());
  registration->directory_ = platform::VirtualPortsDirectory();
  registration->directoryFd_ = platform::OpenVirtualPortsDirectory(true, error);
  if (registration->directoryFd_.get() < 0) {
    error = registration->directory_ + " cannot hold ports: " + error;
    return nullptr;
  }
  const int dir = registration->directoryFd_.get();
  const std::string& directory = registration->directory_;
  DirectoryLock lock(dir);

  // Names the map already gives out (real ports above all) are taken too.
  std::set<std::string> mapped;
  for (const auto& entry : platform::ReadSerialPortMap().entries) {
    mapped.insert(entry.portName);
  }

  const unsigned long first = request.port.value_or(request.firstPort);
  const unsigned long count = request.port ? 1 : kSearchLength;
  std::string portName;
  for (unsigned long number = first; number < first + count && number <= platform::kLastPortNumber;
       ++number) {
    const std::string candidate = platform::PortNameOf(static_cast<std::uint32_t>(number));
    if (mapped.count(candidate) == 0 && IsFree(dir, candidate)) {
      portName = candidate;
      break;
    }
  }
  if (portName.empty()) {
    const auto name = [](unsigned long number) {
      return platform::PortNameOf(static_cast<std::uint32_t>(number));
    };
    error = request.port ? name(first) + " is taken"
                         : "no free port from " + name(first) + " to " + name(first + count - 1);
    return nullptr;
  }

  registration->ttyPath_ = request.ttyPath;
  registration->portName_ = portName;
  registration->linkPath_ = directory + "/" + portName;
  registration->namePath_ = registration->linkPath_ + ".name";
  if (!WriteEntryAt(dir, directory, portName, request.ttyPath, request.deviceName, error)) {
    return nullptr;
  }
  registration->registered_ = true;

  // Only the map's own answer tells that the program will see us (the
  // directory may have been moved since it was opened).
  if (platform::FindPortDevice(portName) != request.ttyPath) {
    error = portName + " in " + directory + " is not in the port map";
    registration->UnregisterLocked();
    return nullptr;
  }
  return registration;
}

PortRegistration::~PortRegistration() { Unregister(); }

void PortRegistration::Unregister() {
  if (!registered_) {
    return;
  }
  DirectoryLock lock(directoryFd_.get());
  UnregisterLocked();
}

void PortRegistration::UnregisterLocked() {
  registered_ = false;
  const auto target = ReadLinkAt(directoryFd_.get(), portName_);
  if (target && *target != ttyPath_) {
    return;  // someone else's port now, name file and all
  }
  if (target) {
    ::unlinkat(directoryFd_.get(), portName_.c_str(), 0);
  }
  ::unlinkat(directoryFd_.get(), (portName_ + ".name").c_str(), 0);
}

}  // namespace tools
