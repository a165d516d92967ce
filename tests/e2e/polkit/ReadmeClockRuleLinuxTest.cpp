// README's polkit rule for the clock, read out of README.md itself, through
// the real polkitd. All polkitd sees is the test's own: a private system bus
// and a mount namespace (polkit-scene.sh) whose rules folders hold README's
// rule alone, whose /etc/passwd and /etc/group carry the test's users and
// group, and whose /run/systemd is a logind state written here. A process is
// put in a session as logind would, by its cgroup: a file bound over
// /proc/<pid>/cgroup in that namespace only. polkitd runs without
// CAP_SYS_TIME, and nothing of the machine's own is changed.
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "ClockCapability.h"
#include "PrivateBus.h"

namespace e2e {
namespace {

using test_support::ChildProcess;
using test_support::Clock;
using test_support::PrivateBus;
using test_support::Sandbox;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr const char* kRulesDir = "/etc/polkit-1/rules.d/";

// The rule as README gives it: the js block of "Installing on Linux" without
// the list item's indentation, and the file README puts it in.
struct ReadmeRule {
  std::string file;
  std::string text;
  int blocks = 0;
};

ReadmeRule RuleFromReadme() {
  std::ifstream readme(TOLVANE_README);
  ReadmeRule rule;
  bool inSection = false;
  std::optional<std::string> indent;  // of the open block's fence
  for (std::string line; std::getline(readme, line);) {
    if (!indent && line.rfind("## ", 0) == 0) {
      inSection = line == "## Installing on Linux";
      continue;
    }
    if (!inSection) {
      continue;
    }
    const auto start = line.find_first_not_of(' ');
    const std::string content = start == std::string::npos ? "" : line.substr(start);
    if (indent) {
      if (content == "```") {
        indent.reset();
      } else {
        rule.text += (line.rfind(*indent, 0) == 0 ? line.substr(indent->size()) : content) + "\n";
      }
    } else if (content == "```js") {
      indent = line.substr(0, start);
      ++rule.blocks;
    } else if (const auto at = line.find(kRulesDir); rule.file.empty() && at != std::string::npos) {
      const auto name = at + std::string(kRulesDir).size();
      rule.file = line.substr(name, line.find('`', name) - name);
    }
  }
  return rule;
}

struct User {
  const char* name;
  uid_t uid;
};
constexpr User kMember{"tk-member", 64101};  // in "timekeepers"
constexpr User kOther{"tk-other", 64102};
constexpr gid_t kTimekeepers = 64100;

// Where a process of the user runs, as logind and polkit see it.
enum class Where {
  kDesktop,              // the session at the machine's seat, the one in front
  kDesktopApp,           // started by the desktop under the user's own systemd
  kCronJob,              // no session, while the user is at the desktop
  kSwitchedAway,         // the session at the seat, another one in front
  kSwitchedAwayWithSsh,  // the same, while the user is logged in over ssh
  kSsh,                  // a session over the network
};

// pkcheck's exit status: authorised, or only with an administrator's
// password (through an agent, which there is none of here).
constexpr int kYes = 0;
constexpr int kPassword = 2;

constexpr std::array<const char*, 4> kActions{"set-time", "set-ntp", "set-timezone",
                                              "set-local-rtc"};
using Answers = std::array<int, kActions.size()>;
// What README says a member gets at the machine: the time, and the zone and
// NTP that set-time's policy brings with it; never the hardware clock's mode.
constexpr Answers kMemberAtTheMachine{kYes, kYes, kYes, kPassword};
constexpr Answers kNothing{kPassword, kPassword, kPassword, kPassword};

struct Case {
  const char* name;
  User user;
  Where where;
  Answers answers;
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

void WriteFile(const fs::path& path, const std::string& text) {
  std::ofstream(path) << text;
  fs::permissions(path, fs::perms(0644));
}

std::string FileText(const std::string& path) {
  std::ifstream file(path);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

class ReadmeClockRule : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) {
      GTEST_SKIP() << "a mount namespace and processes of other users need root";
    }
    ASSERT_TRUE(sandbox_.ok());
    bus_.emplace(sandbox_);
    ASSERT_TRUE(bus_->ok()) << bus_->Errors();

    const ReadmeRule rule = RuleFromReadme();
    ASSERT_EQ(rule.blocks, 1) << "README's rule is its one js block";
    ASSERT_FALSE(rule.file.empty()) << "README names no file under " << kRulesDir;
    WriteScene(rule);

    const std::string& socket = bus_->Socket();
    polkitd_.emplace(
        "/usr/bin/unshare",
        std::vector<std::string>{"--mount", "--propagation", "private", "--", "/bin/sh",
                                 TOLVANE_POLKIT_SCENE, scene_.string(), socket},
        sandbox_, "polkitd");
    bool ready = false;
    while (!ready) {
      const auto line = polkitd_->ReadLine(Clock::now() + 30s);
      ASSERT_TRUE(line.has_value()) << "polkitd did not come up";
      ready = line->find("Acquired the name org.freedesktop.PolicyKit1") != std::string::npos;
    }
    bool loaded = false;
    for (const auto& line : polkitd_->lines()) {
      ASSERT_EQ(line.find("Error"), std::string::npos) << line;
      loaded = loaded || line.find("executing 1 rules") != std::string::npos;
    }
    ASSERT_TRUE(loaded) << "README's rule was not loaded";
    ASSERT_TRUE(test_support::CannotSetClock(std::to_string(polkitd_->pid())));
  }

  void TearDown() override {
    if (HasFailure() && polkitd_) {
      std::cerr << polkitd_->Transcript();
    }
  }

  // The test's users and group on copies of the machine's files, README's
  // rule, and an empty logind state.
  void WriteScene(const ReadmeRule& rule) {
    for (const User& user : {kMember, kOther}) {
      ASSERT_EQ(::getpwnam(user.name), nullptr) << user.name << " is a user of this machine";
      ASSERT_EQ(::getpwuid(user.uid), nullptr) << user.uid << " is a user of this machine";
      ASSERT_EQ(::getgrgid(user.uid), nullptr) << user.uid << " is a group of this machine";
    }
    ASSERT_EQ(::getgrgid(kTimekeepers), nullptr) << kTimekeepers << " is a group of this machine";
    for (const char* dir : {"rules", "no-rules", "systemd/sessions", "systemd/seats",
                            "systemd/users", "systemd/machines"}) {
      fs::create_directories(scene_ / dir);
    }
    for (const char* dir : {"", "rules", "no-rules", "systemd", "systemd/sessions", "systemd/seats",
                            "systemd/users", "systemd/machines"}) {
      fs::permissions(scene_ / dir, fs::perms(0755));
    }
    WriteFile(scene_ / "rules" / rule.file, rule.text);

    std::string passwd = FileText("/etc/passwd");
    std::string group;
    std::ifstream groups("/etc/group");
    for (std::string line; std::getline(groups, line);) {
      if (line.rfind("timekeepers:", 0) != 0) {  // the machine's own, if any
        group += line + "\n";
      }
    }
    for (const User& user : {kMember, kOther}) {
      const std::string id = std::to_string(user.uid);
      passwd += std::string(user.name) + ":x:" + id + ":" + id + "::/nonexistent:/bin/false\n";
      group += std::string(user.name) + ":x:" + id + ":\n";
    }
    group += "timekeepers:x:" + std::to_string(kTimekeepers) + ":" + kMember.name + "\n";
    WriteFile(scene_ / "passwd", passwd);
    WriteFile(scene_ / "group", group);
  }

  // What logind would have written for `user` at `where`: a desktop session
  // c1 at seat0 and an ssh session c2 as the case has them, and the user's
  // state, which polkit takes a session's "active" from. The process's cgroup.
  std::string WriteLogind(const User& user, Where where) {
    const std::string uid = std::to_string(user.uid);
    const std::string slice = "/user.slice/user-" + uid + ".slice";
    const std::string head = "UID=" + uid + "\nUSER=" + user.name + "\nCLASS=user\n";
    const bool desktop = where != Where::kSsh;
    const bool inFront = where != Where::kSwitchedAway && where != Where::kSwitchedAwayWithSsh;
    const bool ssh = where == Where::kSsh || where == Where::kSwitchedAwayWithSsh;
    std::string sessions;
    std::string active;
    const auto add = [](std::string& list, const char* id) {
      list += (list.empty() ? "" : " ") + std::string(id);
    };
    if (desktop) {
      WriteFile(scene_ / "systemd/sessions/c1",
                head + (inFront ? "ACTIVE=1\nSTATE=active\n" : "ACTIVE=0\nSTATE=online\n") +
                    "REMOTE=0\nSEAT=seat0\nVTNR=2\nSERVICE=gdm-password\nTYPE=wayland\n");
      add(sessions, "c1");
      if (inFront) {
        add(active, "c1");
      }
    }
    if (ssh) {
      // logind counts a session without a seat as active.
      WriteFile(
          scene_ / "systemd/sessions/c2",
          head +
              "ACTIVE=1\nSTATE=active\nREMOTE=1\nREMOTE_HOST=192.0.2.7\nSERVICE=sshd\nTYPE=tty\n");
      add(sessions, "c2");
      add(active, "c2");
    }
    WriteFile(scene_ / "systemd/users" / uid,
              "NAME=" + std::string(user.name) +
                  "\nSTATE=" + (active.empty() ? "online" : "active") +
                  (desktop ? "\nDISPLAY=c1" : "") + "\nSESSIONS=" + sessions +
                  "\nONLINE_SESSIONS=" + sessions + "\nACTIVE_SESSIONS=" + active + "\n");
    switch (where) {
      case Where::kDesktopApp:
        return slice + "/user@" + uid + ".service/app.slice/app-tolvane.scope";
      case Where::kCronJob:
        return "/system.slice/cron.service";
      case Where::kSsh:
        return slice + "/session-c2.scope";
      default:
        return slice + "/session-c1.scope";
    }
  }

  // A process of `user` at `where`.
  const ChildProcess& StartProcess(const User& user, Where where) {
    const std::string cgroup = WriteLogind(user, where);
    const std::string id = std::to_string(user.uid);
    std::string groups = id;
    if (user.uid == kMember.uid) {
      groups += "," + std::to_string(kTimekeepers);
    }
    subject_.emplace("/usr/bin/setpriv",
                     std::vector<std::string>{"--reuid=" + id, "--regid=" + id,
                                              "--groups=" + groups, "--", "/bin/sleep", "600"},
                     sandbox_, "subject");
    // polkit must not meet it as root, before setpriv has become the user.
    const std::string proc = "/proc/" + std::to_string(subject_->pid());
    const auto deadline = Clock::now() + test_support::kPatience;
    while (FileText(proc + "/comm") != "sleep\n" && Clock::now() < deadline) {
      ::usleep(10'000);
    }
    EXPECT_EQ(FileText(proc + "/comm"), "sleep\n");

    // Its cgroup, in polkitd's namespace only.
    EXPECT_NE(fs::read_symlink("/proc/" + std::to_string(polkitd_->pid()) + "/ns/mnt"),
              fs::read_symlink("/proc/self/ns/mnt"));
    if (!HasFailure()) {
      WriteFile(scene_ / "cgroup", "1:name=systemd:" + cgroup + "\n0::" + cgroup + "\n");
      ChildProcess bind("/usr/bin/nsenter",
                        {"--target", std::to_string(polkitd_->pid()), "--mount", "--", "/bin/mount",
                         "--bind", (scene_ / "cgroup").string(), proc + "/cgroup"},
                        sandbox_, "bind");
      EXPECT_EQ(bind.Wait(), 0) << bind.Errors();
    }
    return *subject_;
  }

  // pkcheck's answer for `action` of the time service, for `process`.
  int Ask(const std::string& action, const ChildProcess& process) {
    ChildProcess pkcheck("/usr/bin/pkcheck",
                         {"--action-id", "org.freedesktop.timedate1." + action, "--process",
                          std::to_string(process.pid())},
                         sandbox_, "pkcheck");
    pkcheck.Drain(Clock::now() + 30s);
    const int status = pkcheck.Wait();
    if (status != kYes && status != kPassword) {
      ADD_FAILURE() << pkcheck.Transcript();
    }
    return status;
  }

  Sandbox sandbox_;
  const fs::path scene_ = fs::path(sandbox_.base()) / "scene";
  std::optional<PrivateBus> bus_;
  std::optional<ChildProcess> polkitd_;
  std::optional<ChildProcess> subject_;
};

TEST_P(ReadmeClockRule, GrantsWhatReadmeSays) {
  const Case& c = GetParam();
  const ChildProcess& process = StartProcess(c.user, c.where);
  ASSERT_FALSE(HasFailure());
  for (std::size_t i = 0; i < kActions.size(); ++i) {
    EXPECT_EQ(Ask(kActions[i], process), c.answers[i]) << kActions[i];
  }
}

INSTANTIATE_TEST_SUITE_P(
    Processes, ReadmeClockRule,
    ::testing::Values(Case{"member_at_the_desktop", kMember, Where::kDesktop, kMemberAtTheMachine},
                      Case{"member_in_an_app_the_desktop_started", kMember, Where::kDesktopApp,
                           kMemberAtTheMachine},
                      Case{"member_in_a_cron_job", kMember, Where::kCronJob, kNothing},
                      Case{"member_switched_away_from_the_desktop", kMember, Where::kSwitchedAway,
                           kNothing},
                      // polkit asks whether the user is active, not the session.
                      Case{"member_switched_away_while_logged_in_over_ssh", kMember,
                           Where::kSwitchedAwayWithSsh, kMemberAtTheMachine},
                      Case{"member_over_ssh", kMember, Where::kSsh, kNothing},
                      Case{"other_at_the_desktop", kOther, Where::kDesktop, kNothing},
                      Case{"other_in_a_cron_job", kOther, Where::kCronJob, kNothing}),
    [](const ::testing::TestParamInfo<Case>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace e2e
