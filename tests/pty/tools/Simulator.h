// Runs a built simulator as a child process in a sandbox of its own: a
// private ports directory (TOLVANE_PORTS_DIR) and an empty sysfs root, so
// that it can neither see nor shadow a real port. Its standard output is
// read line by line through a pipe. The destructor ends the child, by its
// pid, if a test has not.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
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

extern char** environ;

namespace tools::test {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Generous: the machine may be loaded, and sanitizers slow everything.
constexpr auto kPatience = 10s;

class Sandbox {
 public:
  Sandbox() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tolvane-sim-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) {
      base_ = pattern;
      ::mkdir((base_ + "/sysfs").c_str(), 0700);
    }
  }
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;
  ~Sandbox() {
    std::error_code ignored;
    std::filesystem::remove_all(base_, ignored);
  }

  bool ok() const { return !base_.empty(); }
  const std::string& base() const { return base_; }
  // Not created here: the simulators make it themselves.
  std::string portsDir() const { return base_ + "/ports"; }
  std::string sysfsDir() const { return base_ + "/sysfs"; }

  std::vector<std::string> Environment() const {
    std::vector<std::string> env;
    for (char** var = environ; *var != nullptr; ++var) {
      const std::string entry = *var;
      if (entry.rfind("TOLVANE_PORTS_DIR=", 0) != 0 && entry.rfind("TOLVANE_SYSFS_ROOT=", 0) != 0) {
        env.push_back(entry);
      }
    }
    env.push_back("TOLVANE_PORTS_DIR=" + portsDir());
    env.push_back("TOLVANE_SYSFS_ROOT=" + sysfsDir());
    return env;
  }

 private:
  std::string base_;
};

class Child {
 public:
  Child(const std::string& program, const std::vector<std::string>& args, const Sandbox& sandbox) {
    int out[2];
    int err[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    std::vector<std::string> argStrings{program};
    argStrings.insert(argStrings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& arg : argStrings) {
      argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    std::vector<std::string> envStrings = sandbox.Environment();
    std::vector<char*> envp;
    for (auto& var : envStrings) {
      envp.push_back(var.data());
    }
    envp.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data()) == 0) {
      pid_ = pid;
    }
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    out_ = out[0];
    err_ = err[0];
    ::fcntl(out_, F_SETFL, O_NONBLOCK);
    ::fcntl(err_, F_SETFL, O_NONBLOCK);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    for (int fd : {out_, err_}) {
      if (fd >= 0) {
        ::close(fd);
      }
    }
  }

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

  // The next line of standard output, without its LF; none at the end of
  // the output or when none comes within `patience`.
  std::optional<std::string> ReadLine(std::chrono::milliseconds patience = kPatience) {
    const auto deadline = Clock::now() + patience;
    for (;;) {
      const auto newline = outBuffer_.find('\n');
      if (newline != std::string::npos) {
        std::string line = outBuffer_.substr(0, newline);
        outBuffer_.erase(0, newline + 1);
        return line;
      }
      if (!Fill(out_, outBuffer_, deadline)) {
        return std::nullopt;
      }
    }
  }

  // Everything on standard error so far.
  std::string Errors() {
    Fill(err_, errBuffer_, Clock::now() + 100ms);
    return errBuffer_;
  }

  void Signal(int signal) {
    if (pid_ > 0 && !status_) {
      ::kill(pid_, signal);
    }
  }

  // The exit status, once it has exited by itself within `patience`; -1 for
  // a death by signal or a child that does not end.
  int Wait(std::chrono::milliseconds patience = kPatience) {
    const auto deadline = Clock::now() + patience;
    while (!status_ && pid_ > 0) {
      int status = 0;
      const pid_t done = ::waitpid(pid_, &status, WNOHANG);
      if (done == pid_) {
        status_ = status;
      } else if (Clock::now() >= deadline) {
        return -1;
      } else {
        ::usleep(10'000);
      }
    }
    return status_ && WIFEXITED(*status_) ? WEXITSTATUS(*status_) : -1;
  }

  // Total CPU time the child has used so far, from /proc.
  std::optional<double> CpuSeconds() const {
    FILE* stat = std::fopen(("/proc/" + std::to_string(pid_) + "/stat").c_str(), "r");
    if (stat == nullptr) {
      return std::nullopt;
    }
    char text[1024] = {};
    const std::size_t n = std::fread(text, 1, sizeof text - 1, stat);
    std::fclose(stat);
    // Fields 14 and 15 (utime, stime) follow the command name in parentheses.
    const char* after = std::strrchr(text, ')');
    if (n == 0 || after == nullptr) {
      return std::nullopt;
    }
    unsigned long utime = 0;
    unsigned long stime = 0;
    if (std::sscanf(after + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime,
                    &stime) != 2) {
      return std::nullopt;
    }
    return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
  }

 private:
  // Reads what is there into `buffer`, waiting until `deadline` for some;
  // false at the end of the output or the deadline.
  static bool Fill(int fd, std::string& buffer, Clock::time_point deadline) {
    for (;;) {
      char chunk[4096];
      const ssize_t n = ::read(fd, chunk, sizeof chunk);
      if (n > 0) {
        buffer.append(chunk, static_cast<std::size_t>(n));
        return true;
      }
      if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
        return false;
      }
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) {
        return false;
      }
      pollfd p{fd, POLLIN, 0};
      ::poll(&p, 1, static_cast<int>(left.count()));
    }
  }

  pid_t pid_ = -1;
  int out_ = -1;
  int err_ = -1;
  std::string outBuffer_;
  std::string errBuffer_;
  std::optional<int> status_;
};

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

// Sets an environment variable of the test process, and puts it back.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) {
      old_ = old;
    }
    ::setenv(name, value.c_str(), 1);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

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
