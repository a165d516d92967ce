// Runs the built program and the simulated devices as child processes in a
// sandbox of their own: a private ports directory and an empty sysfs root,
// so that no real port is ever listed or opened. Standard output is read
// line by line through a pipe; standard error goes to a file in the sandbox,
// so a chatty child can never block on a full pipe. The destructor ends the
// child, by its pid, if a test has not.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iostream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/ClockRecord.h"
#include "platform/SerialPortMap.h"
#include "platform/Settings.h"

extern char** environ;

namespace test_support {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Generous: the machine may be loaded, and sanitizers slow everything.
inline constexpr std::chrono::milliseconds kPatience = 10s;

// The lines of `text` that begin with `prefix`.
inline std::vector<std::string> LinesWith(const std::string& text, const std::string& prefix) {
  std::vector<std::string> found;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(prefix, 0) == 0) {
      found.push_back(line);
    }
  }
  return found;
}

class Sandbox {
 public:
  Sandbox() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "tolvane-child-XXXXXX").string();
    // mkdtemp makes it 0700, which the port list insists on.
    if (::mkdtemp(pattern.data()) != nullptr) {
      base_ = pattern;
      if (::mkdir(sysfsDir().c_str(), 0700) != 0) {
        std::error_code ignored;
        std::filesystem::remove_all(base_, ignored);
        base_.clear();
      }
    }
  }
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;
  ~Sandbox() {
    if (!base_.empty()) {
      std::error_code ignored;
      std::filesystem::remove_all(base_, ignored);
    }
  }

  bool ok() const { return !base_.empty(); }
  const std::string& base() const { return base_; }
  // Not created here: the simulators make it, with the mode they check for.
  std::string portsDir() const { return base_ + "/ports"; }
  std::string sysfsDir() const { return base_ + "/sysfs"; }
  // The program's settings file: none unless a test writes it, so that no
  // child ever reads, or stores into, the machine's own.
  std::string configFile() const { return base_ + "/tolvane.conf"; }
  // Where the program keeps its record of settings: never the machine's.
  std::string stateDir() const { return base_ + "/state"; }
  std::string recordFile() const { return stateDir() + "/clock.csv"; }

  // Later children see `name`=`value` instead of what the test runs with.
  void Set(const std::string& name, const std::string& value) {
    overrides_.push_back(name + "=" + value);
  }

  std::vector<std::string> Environment() const {
    // Children keep Japan's time, where the receiver's captures come from,
    // unless a test sets another zone.
    std::vector<std::string> own{std::string(platform::kPortsDirVariable) + "=" + portsDir(),
                                 std::string(platform::kSysfsRootVariable) + "=" + sysfsDir(),
                                 std::string(platform::kConfigVariable) + "=" + configFile(),
                                 std::string(platform::kStateDirectoryVariable) + "=" + stateDir(),
                                 "QT_QPA_PLATFORM=offscreen",
                                 "TZ=Asia/Tokyo"};
    own.insert(own.end(), overrides_.begin(), overrides_.end());
    const auto nameOf = [](const std::string& entry) {
      return entry.substr(0, entry.find('=') + 1);
    };
    std::vector<std::string> env;
    for (char** var = environ; *var != nullptr; ++var) {
      const std::string entry = *var;
      bool ours = false;
      for (const std::string& mine : own) {
        ours = ours || entry.rfind(nameOf(mine), 0) == 0;
      }
      if (!ours) {
        env.push_back(entry);
      }
    }
    // A later setting of the same name wins.
    for (auto it = own.begin(); it != own.end(); ++it) {
      const bool replaced = std::any_of(it + 1, own.end(), [&](const std::string& later) {
        return nameOf(later) == nameOf(*it);
      });
      if (!replaced) {
        env.push_back(*it);
      }
    }
    return env;
  }

 private:
  std::string base_;
  std::vector<std::string> overrides_;
};

class ChildProcess {
 public:
  // `name` names the file in the sandbox that takes standard error; without
  // one, each child gets a file of its own.
  ChildProcess(const std::string& program, const std::vector<std::string>& args,
               const Sandbox& sandbox, const std::string& name = {})
      : errPath_(sandbox.base() + "/" + (name.empty() ? UniqueName() : name) + ".stderr") {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) {
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath_.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    std::vector<std::string> argStrings{program};
    argStrings.insert(argStrings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    argv.reserve(argStrings.size() + 1);
    for (auto& arg : argStrings) {
      argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    std::vector<std::string> envStrings = sandbox.Environment();
    std::vector<char*> envp;
    envp.reserve(envStrings.size() + 1);
    for (auto& var : envStrings) {
      envp.push_back(var.data());
    }
    envp.push_back(nullptr);
    // The child starts with the signals a shell's own children get, whatever
    // the test runner ignores or blocks.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (const int signo : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE}) {
      sigaddset(&defaults, signo);
    }
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    pid_t pid = -1;
    if (::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), envp.data()) ==
        0) {
      pid_ = pid;
    }
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    out_ = out[0];
    ::fcntl(out_, F_SETFL, O_NONBLOCK);
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess() {
    Kill();
    if (out_ >= 0) {
      ::close(out_);
    }
  }

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

  // The next line of standard output, without its LF; none at the end of the
  // output or when none comes before `deadline`. Every line read is kept.
  std::optional<std::string> ReadLine(Clock::time_point deadline) {
    for (;;) {
      const auto newline = buffer_.find('\n');
      if (newline != std::string::npos) {
        std::string line = buffer_.substr(0, newline);
        buffer_.erase(0, newline + 1);
        lines_.push_back(line);
        return line;
      }
      if (!Fill(deadline)) {
        return std::nullopt;
      }
    }
  }
  std::optional<std::string> ReadLine(std::chrono::milliseconds patience = kPatience) {
    return ReadLine(Clock::now() + patience);
  }

  // Reads lines until one begins with `prefix`; that line, or none.
  std::optional<std::string> ReadUntil(const std::string& prefix, Clock::time_point deadline) {
    while (auto line = ReadLine(deadline)) {
      if (line->rfind(prefix, 0) == 0) {
        return line;
      }
    }
    return std::nullopt;
  }

  // Reads whatever comes until `deadline` or the end of the output.
  void Drain(Clock::time_point deadline) {
    while (ReadLine(deadline)) {
    }
  }

  // Every line read so far, in order.
  const std::vector<std::string>& lines() const { return lines_; }

  std::vector<std::string> LinesWith(const std::string& prefix) const {
    std::vector<std::string> found;
    for (const auto& line : lines_) {
      if (line.rfind(prefix, 0) == 0) {
        found.push_back(line);
      }
    }
    return found;
  }

  // Everything on standard error so far.
  std::string Errors() const {
    std::ifstream err(errPath_);
    return std::string((std::istreambuf_iterator<char>(err)), std::istreambuf_iterator<char>());
  }

  // Standard error's lines so far that begin with `prefix`.
  std::vector<std::string> ErrorLinesWith(const std::string& prefix) const {
    return test_support::LinesWith(Errors(), prefix);
  }

  // Standard output read so far and standard error, for failure messages.
  std::string Transcript() const {
    std::ostringstream text;
    text << "--- stdout of pid " << pid_ << ":\n";
    for (const auto& line : lines_) {
      text << line << '\n';
    }
    text << "--- stderr:\n" << Errors();
    return text.str();
  }

  // Still there (not yet exited and reaped).
  bool Running() {
    Reap(WNOHANG);
    return pid_ > 0 && !status_;
  }

  // The exit status once it has exited by itself before `deadline`; -1 for a
  // death by a signal or a child that does not end in time.
  int Wait(Clock::time_point deadline) {
    while (Running() && Clock::now() < deadline) {
      ::usleep(10'000);
    }
    return status_ && WIFEXITED(*status_) ? WEXITSTATUS(*status_) : -1;
  }
  int Wait(std::chrono::milliseconds patience = kPatience) { return Wait(Clock::now() + patience); }

  // The raw wait status once reaped (exit code or signal).
  std::optional<int> status() const { return status_; }

  void Signal(int signal) {
    if (Running()) {
      ::kill(pid_, signal);
    }
  }

  // Asks the child to end (SIGTERM, on which a simulator removes its port)
  // and waits for it; the status as Wait gives it.
  int Terminate(std::chrono::milliseconds patience = kPatience) {
    Signal(SIGTERM);
    return Wait(patience);
  }

  // Ends the child outright; only ever this child, by its pid.
  void Kill() {
    if (Running()) {
      ::kill(pid_, SIGKILL);
      Reap(0);
    }
  }

  // CPU time (user + system) used so far, from /proc.
  std::optional<double> CpuSeconds() const {
    std::ifstream stat("/proc/" + std::to_string(pid_) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // Fields 14 and 15 follow the command name, which may hold anything.
    const auto after = text.rfind(')');
    if (after == std::string::npos || after + 2 >= text.size()) {
      return std::nullopt;
    }
    unsigned long utime = 0;
    unsigned long stime = 0;
    if (std::sscanf(text.c_str() + after + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu",
                    &utime, &stime) != 2) {
      return std::nullopt;
    }
    return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
  }

 private:
  static std::string UniqueName() {
    static std::atomic<unsigned> next{0};
    return "child" + std::to_string(next++);
  }

  void Reap(int options) {
    if (pid_ <= 0 || status_) {
      return;
    }
    int status = 0;
    if (::waitpid(pid_, &status, options) == pid_) {
      status_ = status;
    }
  }

  // False at the end of the output or the deadline.
  bool Fill(Clock::time_point deadline) {
    for (;;) {
      char chunk[4096];
      const ssize_t n = ::read(out_, chunk, sizeof chunk);
      if (n > 0) {
        buffer_.append(chunk, static_cast<std::size_t>(n));
        return true;
      }
      if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
        return false;
      }
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) {
        return false;
      }
      pollfd p{out_, POLLIN, 0};
      ::poll(&p, 1, static_cast<int>(left.count()));
    }
  }

  std::string errPath_;
  pid_t pid_ = -1;
  int out_ = -1;
  std::string buffer_;
  std::vector<std::string> lines_;
  std::optional<int> status_;
};

// What the children that were started said: for a failed test's report.
inline std::string TranscriptsOf(
    std::initializer_list<const std::optional<ChildProcess>*> children) {
  std::string said;
  for (const auto* child : children) {
    if (*child) {
      said += (*child)->Transcript();
    }
  }
  return said;
}

// The end of a test that ran the program against a simulated device: for a
// failed one, what both said (then `more`, such as a bus's services); the
// program ended first, so that it does not react to the device going, and
// the simulator asked to end, so that it takes its port away.
inline void EndProgramAndDevice(bool failed, std::optional<ChildProcess>& program,
                                std::optional<ChildProcess>& device, const std::string& more = {}) {
  if (failed) {
    std::cerr << TranscriptsOf({&program, &device}) << more;
  }
  if (program) {
    program->Kill();
  }
  if (device) {
    device->Terminate();
  }
}

}  // namespace test_support
