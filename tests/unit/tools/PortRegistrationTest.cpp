// Registering a virtual port in a private ports directory of the test's
// own, a pseudo-terminal standing in for the simulator's tty (the port map
// lists ttys only). Links to /dev/null play other programs' live ports.
// Nothing here opens a serial device.

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "BarePty.h"

#include "ScopedEnv.h"
#include "platform/SerialPortMap.h"
#include "tools/PortRegistration.h"

namespace tools {
namespace {

namespace fs = std::filesystem;

using test_support::ScopedEnv;

std::string MakeTempDir() {
  std::string pattern = (fs::temp_directory_path() / "tolvane-reg-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    ADD_FAILURE() << "mkdtemp: " << std::strerror(errno);
  }
  return pattern;
}

unsigned Mode(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) {
    return 0;
  }
  return info.st_mode & 07777;
}

std::optional<std::string> LinkTarget(const std::string& path) {
  std::array<char, PATH_MAX> target{};
  const ssize_t n = ::readlink(path.c_str(), target.data(), target.size() - 1);
  if (n < 0) {
    return std::nullopt;
  }
  return std::string(target.data(), static_cast<std::size_t>(n));
}

std::string Content(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

bool Exists(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

// The slave end of a pseudo-terminal that stays open for the whole run.
const std::string& TtyPath() {
  static const std::string path = [] {
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
      return std::string();
    }
    const char* name = ::ptsname(master);
    return name != nullptr ? std::string(name) : std::string();
  }();
  return path;
}

using OtherPty = test_support::BarePty;

// A ports directory two levels below a fresh temporary one, so that the
// registration has parents to create; no real ports (empty sysfs).
class PortRegistrationTest : public ::testing::Test {
 protected:
  PortRegistrationTest()
      : base_(MakeTempDir()),
        ports_(base_ + "/run/tolvane/ports"),
        portsEnv_("TOLVANE_PORTS_DIR", ports_),
        sysfsEnv_("TOLVANE_SYSFS_ROOT", base_ + "/sysfs") {
    fs::create_directory(base_ + "/sysfs");
  }
  ~PortRegistrationTest() override {
    std::error_code ignored;
    fs::remove_all(base_, ignored);
  }

  std::unique_ptr<PortRegistration> Register(std::optional<unsigned long> port,
                                             unsigned long first = 10,
                                             const std::string& name = "Device X") {
    error_.clear();
    return PortRegistration::Register({TtyPath(), name, port, first}, error_);
  }

  void MakePortsDir() {
    fs::create_directories(ports_);
    ::chmod(ports_.c_str(), 0700);
  }

  std::string Path(const std::string& name) const { return ports_ + "/" + name; }

  // What the program would list: port name and device name, in map order;
  // a map error fails the test.
  using Entries = std::vector<std::pair<std::string, std::string>>;
  static Entries Mapped() {
    const auto map = platform::ReadSerialPortMap();
    EXPECT_TRUE(map.error.empty()) << map.error;
    Entries entries;
    for (const auto& entry : map.entries) {
      entries.emplace_back(entry.portName, entry.deviceName);
    }
    return entries;
  }

  // The ports directory's names, sorted.
  std::vector<std::string> Listed() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(ports_)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  std::string base_;
  std::string ports_;
  ScopedEnv portsEnv_;
  ScopedEnv sysfsEnv_;
  std::string error_;
};

TEST_F(PortRegistrationTest, CreatesPrivateDirectoriesAndAPortTheMapLists) {
  const mode_t oldMask = ::umask(0);  // the directories must not take it from here
  auto registration = Register(std::nullopt, 10, "Prolific USB-to-Serial Comm Port (simulated)");
  ::umask(oldMask);
  ASSERT_TRUE(registration) << error_;
  EXPECT_EQ(registration->portName(), "COM10");
  for (const std::string& dir : {base_ + "/run", base_ + "/run/tolvane", ports_}) {
    EXPECT_EQ(Mode(dir), 0700u) << dir;
  }
  EXPECT_EQ(LinkTarget(Path("COM10")), TtyPath());
  EXPECT_EQ(Content(Path("COM10.name")), "Prolific USB-to-Serial Comm Port (simulated)\n");

  EXPECT_EQ(Mapped(), (Entries{{"COM10", "Prolific USB-to-Serial Comm Port (simulated)"}}));

  // Nothing but the two files is left in the directory: no temporaries.
  EXPECT_EQ(Listed(), (std::vector<std::string>{"COM10", "COM10.name"}));

  registration->Unregister();
  EXPECT_FALSE(Exists(Path("COM10")));
  EXPECT_FALSE(Exists(Path("COM10.name")));
  EXPECT_TRUE(platform::ReadSerialPortMap().entries.empty());
  registration->Unregister();  // a second time does nothing
}

TEST_F(PortRegistrationTest, TakesTheFirstFreeNumber) {
  // Another live port of ours, and one a killed simulator's pty number went
  // to: someone else's (nobody's) now, which the map does not list for us.
  const OtherPty ours;
  const OtherPty handedOn;
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::chown(handedOn.slave().c_str(), 65534, static_cast<gid_t>(-1)), 0);
  }
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> links;  // name -> target
    std::vector<std::string> files;
    unsigned long first;
    const char* expected;
    bool needsRoot = false;  // to hand a tty to another user
  };
  const std::vector<Case> cases = {
      {"empty directory", {}, {}, 10, "COM10"},
      {"other start", {}, {}, 20, "COM20"},
      {"live port taken", {{"COM10", "/dev/null"}}, {}, 10, "COM11"},
      {"a killed simulator's link is reused",
       {{"COM10", "/dev/null"}, {"COM11", "/dev/pts/9999"}},
       {},
       10,
       "COM11"},
      {"a stray file counts as taken", {}, {"COM10"}, 10, "COM11"},
      {"a name file alone does not", {}, {"COM10.name"}, 10, "COM10"},
      {"gaps are filled", {{"COM10", "/dev/null"}, {"COM12", "/dev/null"}}, {}, 10, "COM11"},
      {"a live tty of ours is taken", {{"COM10", ours.slave()}}, {}, 10, "COM11"},
      {"a link to someone else's tty is replaced",
       {{"COM10", handedOn.slave()}},
       {"COM10.name"},
       10,
       "COM10",
       true},
  };
  for (const Case& c : cases) {
    if (c.needsRoot && !root) {
      continue;
    }
    SCOPED_TRACE(c.what);
    fs::remove_all(ports_);
    MakePortsDir();
    for (const auto& [name, target] : c.links) {
      ASSERT_EQ(::symlink(target.c_str(), Path(name).c_str()), 0);
    }
    for (const auto& name : c.files) {
      std::ofstream(Path(name)) << "old\n";
    }
    auto registration = Register(std::nullopt, c.first);
    ASSERT_TRUE(registration) << error_;
    EXPECT_EQ(registration->portName(), c.expected);
    EXPECT_EQ(LinkTarget(Path(c.expected)), TtyPath());
    EXPECT_EQ(Content(Path(std::string(c.expected) + ".name")), "Device X\n");
  }
}

TEST_F(PortRegistrationTest, TwoAtOnceGetTwoNumbersAndEachRemovesOnlyItsOwn) {
  auto first = Register(std::nullopt);
  auto second = Register(std::nullopt);
  ASSERT_TRUE(first && second) << error_;
  EXPECT_EQ(first->portName(), "COM10");
  EXPECT_EQ(second->portName(), "COM11");
  first.reset();
  EXPECT_FALSE(Exists(Path("COM10")));
  EXPECT_TRUE(Exists(Path("COM11")));
  EXPECT_TRUE(Exists(Path("COM11.name")));
}

TEST_F(PortRegistrationTest, AnExactPortThatIsTakenIsRefused) {
  MakePortsDir();
  ASSERT_EQ(::symlink("/dev/null", Path("COM12").c_str()), 0);
  EXPECT_FALSE(Register(12));
  EXPECT_NE(error_.find("COM12"), std::string::npos) << error_;
  EXPECT_EQ(LinkTarget(Path("COM12")), "/dev/null");
  EXPECT_FALSE(Exists(Path("COM12.name")));

  auto registration = Register(13);
  ASSERT_TRUE(registration) << error_;
  EXPECT_EQ(registration->portName(), "COM13");
}

TEST_F(PortRegistrationTest, ADirectoryOthersMayWriteToIsRefused) {
  MakePortsDir();
  ASSERT_EQ(::chmod(ports_.c_str(), 0777), 0);
  EXPECT_FALSE(Register(std::nullopt));
  EXPECT_NE(error_.find("writable"), std::string::npos) << error_;
  EXPECT_FALSE(Exists(Path("COM10")));
  EXPECT_EQ(Mode(ports_), 0777u) << "someone else's choice is not ours to change";
}

TEST_F(PortRegistrationTest, AParentTheMapDistrustsIsRefused) {
  // The default location under XDG_RUNTIME_DIR has the map check its
  // parents too; a shared one there hides every port below it.
  const std::string runtime = base_ + "/xdg";
  fs::create_directories(runtime + "/tolvane");
  ::chmod(runtime.c_str(), 0700);
  ::chmod((runtime + "/tolvane").c_str(), 0777);
  ScopedEnv noPortsDir("TOLVANE_PORTS_DIR", "");
  ScopedEnv xdg("XDG_RUNTIME_DIR", runtime);
  EXPECT_FALSE(Register(std::nullopt));
  EXPECT_NE(error_.find(runtime + "/tolvane is writable"), std::string::npos) << error_;
  EXPECT_FALSE(Exists(runtime + "/tolvane/ports/COM10"));
  EXPECT_FALSE(Exists(runtime + "/tolvane/ports/COM10.name"));
}

// The writer holds the map's rule for every directory above its own too:
// whoever may change one of them may swap the ports directory under it.
TEST_F(PortRegistrationTest, ADirectoryAboveThatOthersMayChangeIsRefusedBeforeAnythingIsWritten) {
  const struct {
    const char* what;
    mode_t mode;
    uid_t owner;
  } cases[] = {
      {"world-writable", 0777, 0},
      {"group-writable", 0770, 0},
      {"someone else's", 0755, 65534},
  };
  for (const auto& c : cases) {
    if (c.owner != 0 && ::geteuid() != 0) {
      continue;  // handing a directory to another user needs root
    }
    SCOPED_TRACE(c.what);
    fs::remove_all(base_ + "/run");
    MakePortsDir();
    ASSERT_EQ(::chmod((base_ + "/run").c_str(), c.mode), 0);
    if (c.owner != 0) {
      ASSERT_EQ(::chown((base_ + "/run").c_str(), c.owner, static_cast<gid_t>(-1)), 0);
    }
    EXPECT_FALSE(Register(std::nullopt));
    EXPECT_NE(error_.find(base_ + "/run "), std::string::npos) << error_;
    EXPECT_EQ(Listed(), std::vector<std::string>{});
  }
  ::chown((base_ + "/run").c_str(), ::geteuid(), static_cast<gid_t>(-1));
}

// Whether a thread of this process waits for a flock.
bool WaitsForAFlock() {
  std::ifstream locks("/proc/locks");
  const std::string pid = " " + std::to_string(::getpid()) + " ";
  for (std::string line; std::getline(locks, line);) {
    if (line.find("-> FLOCK") != std::string::npos && line.find(pid) != std::string::npos) {
      return true;
    }
  }
  return false;
}

// Someone who could change the directory above ours (the test plays them)
// swaps the ports directory for a link to another directory of the user's,
// once the registration has checked it: at the last moment before the
// writes, and before the clean-up. What is written and removed stays in the
// directory that was checked; the user's own files of the same names
// elsewhere are never touched.
TEST_F(PortRegistrationTest, ADirectorySwappedAfterTheCheckTakesNoWriteAndNoRemoval) {
  const std::string checked = ports_ + ".checked";
  const std::string elsewhere = base_ + "/elsewhere";
  fs::create_directories(elsewhere);
  std::ofstream(elsewhere + "/COM10.name") << "mine\n";
  std::ofstream(elsewhere + "/COM11.name") << "mine too\n";
  const auto swap = [&] {
    ASSERT_EQ(::rename(ports_.c_str(), checked.c_str()), 0);
    ASSERT_EQ(::symlink(elsewhere.c_str(), ports_.c_str()), 0);
  };
  const auto unswap = [&] {
    ASSERT_EQ(::unlink(ports_.c_str()), 0);
    ASSERT_EQ(::rename(checked.c_str(), ports_.c_str()), 0);
  };

  // Before the writes: the directory's lock, held here, stops the
  // registration right after its check.
  MakePortsDir();
  const int lock = ::open(ports_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_EQ(::flock(lock, LOCK_EX), 0);
  std::unique_ptr<PortRegistration> refused;
  std::string refusal;
  std::thread registering([&] {
    refused = PortRegistration::Register({TtyPath(), "Device X", std::nullopt, 10}, refusal);
  });
  for (int i = 0; i < 5000 && !WaitsForAFlock(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  swap();
  ::close(lock);
  registering.join();
  // The map does not follow the link: the port is refused, and what was
  // written for it is gone from where it was written.
  EXPECT_FALSE(refused);
  EXPECT_NE(refusal.find("not in the port map"), std::string::npos) << refusal;
  EXPECT_EQ(fs::directory_iterator(checked), fs::directory_iterator());
  unswap();

  // Before the clean-up.
  auto registration = Register(std::nullopt);
  ASSERT_TRUE(registration) << error_;
  ASSERT_EQ(registration->portName(), "COM10");
  swap();
  registration.reset();
  EXPECT_EQ(fs::directory_iterator(checked), fs::directory_iterator());
  unswap();

  // The user's files elsewhere, as they were.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(elsewhere)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"COM10.name", "COM11.name"}));
  EXPECT_EQ(Content(elsewhere + "/COM10.name"), "mine\n");
  EXPECT_EQ(Content(elsewhere + "/COM11.name"), "mine too\n");
}

TEST_F(PortRegistrationTest, UnregisterLeavesAPortThatIsNoLongerOurs) {
  auto registration = Register(std::nullopt);
  ASSERT_TRUE(registration) << error_;
  const std::string link = Path("COM10");
  ASSERT_EQ(::unlink(link.c_str()), 0);
  ASSERT_EQ(::symlink("/dev/zero", link.c_str()), 0);
  registration.reset();
  EXPECT_EQ(LinkTarget(link), "/dev/zero");
  EXPECT_TRUE(Exists(link + ".name"));
}

// What the tests that play a device themselves write: an entry replaced in
// place, with or without a name, and nothing else left behind.
TEST_F(PortRegistrationTest, AWrittenEntryReplacesOneOfTheSameNameAndNeedsNoName) {
  MakePortsDir();
  ASSERT_TRUE(WritePortEntry(ports_, "COM3", "/dev/null", std::nullopt, error_)) << error_;
  EXPECT_EQ(LinkTarget(Path("COM3")), "/dev/null");
  EXPECT_FALSE(Exists(Path("COM3.name")));

  ASSERT_TRUE(WritePortEntry(ports_, "COM3", TtyPath(), "Device Y", error_)) << error_;
  EXPECT_EQ(LinkTarget(Path("COM3")), TtyPath());
  EXPECT_EQ(Content(Path("COM3.name")), "Device Y\n");
  EXPECT_EQ(Mapped(), (Entries{{"COM3", "Device Y"}}));
  EXPECT_EQ(Listed(), (std::vector<std::string>{"COM3", "COM3.name"}));

  EXPECT_FALSE(WritePortEntry(base_ + "/missing", "COM4", TtyPath(), "Device Z", error_));
  EXPECT_NE(error_.find("missing"), std::string::npos) << error_;
}

}  // namespace
}  // namespace tools
