// What the simulators' tests share: the simulator as a child process in a
// sandbox of its own (ChildProcess.h), the program's end of its line, and
// its first line of output.
#pragma once

#include <fcntl.h>
#include <poll.h>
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
#include <vector>

#include <gtest/gtest.h>

#include "ChildProcess.h"
#include "ScopedEnv.h"

namespace tools::test {

using test_support::Clock;
using namespace std::chrono_literals;

using test_support::kPatience;
using test_support::Sandbox;
using Child = test_support::ChildProcess;

// The program's side of the line: the registered tty, opened raw.
class Terminal {
 public:
  explicit Terminal(const std::string& path)
      : fd_(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC)) {
    termios tio{};
    if (fd_ >= 0 && ::tcgetattr(fd_, &tio) == 0) {
      ::cfmakeraw(&tio);
      ::tcsetattr(fd_, TCSANOW, &tio);
    }
  }
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;
  ~Terminal() { Close(); }

  bool ok() const { return fd_ >= 0; }
  void Close() {
    if (fd_ >= 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }

  bool Write(const std::string& bytes) {
    return ::write(fd_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  }

  // Reads until `enough` says so, the line hangs up (then `hungUp` is set),
  // or `patience` runs out.
  template <typename Enough>
  std::string ReadUntil(Enough enough, std::chrono::milliseconds patience = kPatience) {
    const auto deadline = Clock::now() + patience;
    std::string got;
    while (!enough(got)) {
      char chunk[4096];
      const ssize_t n = ::read(fd_, chunk, sizeof chunk);
      if (n > 0) {
        got.append(chunk, static_cast<std::size_t>(n));
        continue;
      }
      if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
        hungUp = true;  // EIO: the device end is gone
        break;
      }
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) {
        break;
      }
      pollfd p{fd_, POLLIN, 0};
      ::poll(&p, 1, static_cast<int>(left.count()));
    }
    return got;
  }

  bool hungUp = false;

 private:
  int fd_;
};

using test_support::ScopedEnv;

struct Started {
  std::string port;  // "COM10"
  std::string tty;   // "/dev/pts/7"
};

inline bool AllDigits(const std::string& text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// A simulator's first line: "COM<n> /dev/pts/<k>".
inline std::optional<Started> ParseFirstLine(const std::string& line) {
  const auto space = line.find(' ');
  if (space == std::string::npos) {
    return std::nullopt;
  }
  Started started{line.substr(0, space), line.substr(space + 1)};
  const std::string number = started.port.substr(std::min<std::size_t>(3, started.port.size()));
  const std::string pts = "/dev/pts/";
  if (started.port.rfind("COM", 0) != 0 || !AllDigits(number) || number[0] == '0' ||
      started.tty.rfind(pts, 0) != 0 || !AllDigits(started.tty.substr(pts.size()))) {
    return std::nullopt;
  }
  return started;
}

// The first line of `child`, which must be its port and tty.
inline std::optional<Started> FirstLine(Child& child) {
  const auto line = child.ReadLine();
  const auto started = line ? ParseFirstLine(*line) : std::nullopt;
  if (!started) {
    ADD_FAILURE() << "first line: " << line.value_or("(none)") << "\n" << child.Errors();
  }
  return started;
}

inline bool Exists(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

}  // namespace tools::test
