// A pseudo-terminal standing in for a serial device: the slave end is
// registered as virtual port COM<n> in a private ports directory (written by
// tools::WritePortEntry, the simulators' own writer), the master end is the
// device. The machine's real ports are hidden (an empty sysfs root), so
// nothing a test does can reach them. Everything is undone by the
// destructor.
//
//   platform::test::PtyPort pty(7, "USB-SERIAL CH340");
//   ASSERT_TRUE(pty.ok()) << pty.error();
//   HANDLE h = api.CreateFileW(pty.devicePath().c_str(), ...);
//   pty.WriteMaster("$GNGGA,...\r\n");
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/SerialPortMap.h"
#include "tools/PortRegistration.h"

namespace platform::test {

class PtyPort {
 public:
  // `deviceName`, when given, goes into the port's name file.
  explicit PtyPort(int portNumber = 7, const std::optional<std::string>& deviceName = {})
      : number_(portNumber) {
    SaveEnv(kPortsDirVariable, savedPorts_);
    SaveEnv(kSysfsRootVariable, savedSysfs_);
    char base[] = "/tmp/tolvane-pty-XXXXXX";
    if (::mkdtemp(base) == nullptr) {
      Fail("mkdtemp");
      return;
    }
    baseDir_ = base;
    portsDir_ = baseDir_ + "/ports";
    sysfsDir_ = baseDir_ + "/sysfs";
    if (::mkdir(portsDir_.c_str(), 0700) != 0 || ::mkdir(sysfsDir_.c_str(), 0700) != 0) {
      Fail("mkdir");
      return;
    }
    termios raw{};
    ::cfmakeraw(&raw);
    raw.c_cflag |= CLOCAL | CREAD;
    char name[128] = {};
    if (::openpty(&master_, &slave_, name, &raw, nullptr) != 0) {
      Fail("openpty");
      return;
    }
    slavePath_ = name;
    ::tcsetattr(master_, TCSANOW, &raw);
    for (int fd : {master_, slave_}) {
      ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
    if (!Link(portName(), slavePath_, deviceName)) {
      return;
    }
    ::setenv(kPortsDirVariable, portsDir_.c_str(), 1);
    ::setenv(kSysfsRootVariable, sysfsDir_.c_str(), 1);
  }

  PtyPort(const PtyPort&) = delete;
  PtyPort& operator=(const PtyPort&) = delete;

  ~PtyPort() {
    CloseMaster();
    if (slave_ >= 0) {
      ::close(slave_);
    }
    // The whole private directory goes, with whatever a test added to it
    // (device-name files, a fake sysfs tree).
    if (!baseDir_.empty()) {
      std::error_code ignored;
      std::filesystem::remove_all(baseDir_, ignored);
    }
    RestoreEnv(kPortsDirVariable, savedPorts_);
    RestoreEnv(kSysfsRootVariable, savedSysfs_);
  }

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }

  int master() const { return master_; }
  const std::string& slavePath() const { return slavePath_; }
  const std::string& portsDir() const { return portsDir_; }
  // The sysfs root the port map sees: empty unless a test fakes devices in it.
  const std::string& sysfsDir() const { return sysfsDir_; }
  std::string portName() const { return "COM" + std::to_string(number_); }
  // "\\.\COM<n>", the path the component opens.
  std::u16string devicePath() const { return DevicePath(number_); }
  static std::u16string DevicePath(int number) {
    std::u16string path = u"\\\\.\\COM";
    for (char c : std::to_string(number)) {
      path.push_back(static_cast<char16_t>(c));
    }
    return path;
  }

  // Registers one more port name in the same directory, pointing at anything.
  bool Link(const std::string& name, const std::string& target,
            const std::optional<std::string>& deviceName = {}) {
    std::string error;
    if (!tools::WritePortEntry(portsDir_, name, target, deviceName, error)) {
      if (error_.empty()) {
        error_ = error;
      }
      return false;
    }
    return true;
  }

  // The device sends: all of `data` within the time-out, or false.
  bool WriteMaster(const void* data, std::size_t n,
                   std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::size_t done = 0;
    while (done < n) {
      const ssize_t w = ::write(master_, bytes + done, n - done);
      if (w > 0) {
        done += static_cast<std::size_t>(w);
      } else if (w < 0 && errno != EAGAIN && errno != EINTR) {
        return false;
      } else if (!WaitFor(POLLOUT, deadline)) {
        return false;
      }
    }
    return true;
  }
  bool WriteMaster(std::string_view text,
                   std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    return WriteMaster(text.data(), text.size(), timeout);
  }

  // The device receives: up to `n` bytes, returning early only at the time-out.
  std::string ReadMaster(std::size_t n,
                         std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::string got;
    std::vector<char> chunk(4096);
    while (got.size() < n) {
      const ssize_t r = ::read(master_, chunk.data(), std::min(chunk.size(), n - got.size()));
      if (r > 0) {
        got.append(chunk.data(), static_cast<std::size_t>(r));
      } else if ((r < 0 && errno != EAGAIN && errno != EINTR) || r == 0) {
        break;
      } else if (!WaitFor(POLLIN, deadline)) {
        break;
      }
    }
    return got;
  }

  // Everything the device has been sent, once nothing more comes for `quiet`.
  std::string DrainMaster(std::chrono::milliseconds quiet = std::chrono::milliseconds(100)) {
    std::string got;
    for (;;) {
      std::string more = ReadMaster(1 << 20, quiet);
      if (more.empty()) {
        return got;
      }
      got += more;
    }
  }

  // The device goes away: the slave sees a hang-up.
  void CloseMaster() {
    if (master_ >= 0) {
      ::close(master_);
      master_ = -1;
    }
  }

  // The slave's current line settings, as the port driver left them.
  std::optional<termios> SlaveTermios() const {
    termios tio{};
    if (slave_ < 0 || ::tcgetattr(slave_, &tio) != 0) {
      return std::nullopt;
    }
    return tio;
  }

 private:
  bool WaitFor(short events, std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      return false;
    }
    pollfd fd{master_, events, 0};
    return ::poll(&fd, 1, static_cast<int>(left.count()) + 1) > 0 && (fd.revents & events);
  }

  void Fail(const std::string& what) {
    if (error_.empty()) {
      error_ = what + ": " + std::strerror(errno);
    }
  }

  static void SaveEnv(const char* name, std::optional<std::string>& saved) {
    if (const char* value = std::getenv(name)) {
      saved = value;
    }
  }
  static void RestoreEnv(const char* name, const std::optional<std::string>& saved) {
    if (saved) {
      ::setenv(name, saved->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }

  int number_;
  int master_ = -1;
  int slave_ = -1;  // kept open so the master never sees the slave side go away
  std::string slavePath_;
  std::string baseDir_;
  std::string portsDir_;
  std::string sysfsDir_;
  std::optional<std::string> savedPorts_;
  std::optional<std::string> savedSysfs_;
  std::string error_;
};

}  // namespace platform::test
