// The Linux serial-port map against a sysfs tree and a ports directory that
// each test writes itself, laid out with the kernel's own attribute names.

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "BarePty.h"

#include "ScopedEnv.h"
#include "platform/SerialPortMap.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

using test_support::ScopedEnv;

class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "tolvane-map-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      ADD_FAILURE() << "mkdtemp: " << std::strerror(errno);
    }
    path_ = pattern;
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    std::error_code ignored;
    fs::permissions(path_, fs::perms::owner_all, ignored);
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

void WriteText(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << text;
}

using Pty = test_support::BarePty;

// A /dev/pts number that no pty holds now: where a link left behind by a
// simulator killed outright leads once its pty is closed.
std::string MissingPts() {
  for (int number = 900; number < 100000; ++number) {
    const std::string path = "/dev/pts/" + std::to_string(number);
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 && errno == ENOENT) {
      return path;
    }
  }
  ADD_FAILURE() << "every /dev/pts number taken";
  return {};
}

// "COM5 COM100"
std::string Joined(const std::vector<std::string>& portNames) {
  std::string text;
  for (const auto& name : portNames) {
    text += (text.empty() ? "" : " ") + name;
  }
  return text;
}

// The list's port names, and its error if any.
std::string Names(const SerialPortList& list) {
  std::vector<std::string> portNames;
  for (const auto& entry : list.entries) {
    portNames.push_back(entry.portName);
  }
  return Joined(portNames) + (list.error.empty() ? "" : " (" + list.error + ")");
}

// Names() of the map as user `uid` reads it: in a child process that becomes
// that user before it reads. Nothing when the child could not.
std::optional<std::string> NamesAs(uid_t uid) {
  std::array<int, 2> pipe{};
  if (::pipe2(pipe.data(), O_CLOEXEC) != 0) {
    return std::nullopt;
  }
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe[0]);
    if (::setgroups(0, nullptr) != 0 || ::setresgid(uid, uid, uid) != 0 ||
        ::setresuid(uid, uid, uid) != 0) {
      ::_exit(2);
    }
    const std::string names = Names(ReadSerialPortMap());
    const bool sent =
        ::write(pipe[1], names.data(), names.size()) == static_cast<ssize_t>(names.size());
    ::_exit(sent ? 0 : 3);
  }
  ::close(pipe[1]);
  std::string names;
  std::array<char, 256> buffer{};
  for (ssize_t got = 0; child > 0 && (got = ::read(pipe[0], buffer.data(), buffer.size())) != 0;) {
    if (got > 0) {
      names.append(buffer.data(), static_cast<std::size_t>(got));
    } else if (errno != EINTR) {
      break;
    }
  }
  ::close(pipe[0]);
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0) {
    return std::nullopt;
  }
  return names;
}

// --- the sysfs tree -------------------------------------------------------

struct UsbDevice {
  std::string path;  // under devices/, the USB device (holds idVendor)
  std::string idVendor;
  std::string idProduct;
  std::optional<std::string> manufacturer;
  std::optional<std::string> product;
};

enum class Kind {
  kUsbSerial,  // usb-serial: tty -> port device -> interface -> USB device
  kCdcAcm,     // cdc-acm: tty -> interface -> USB device
  kUart,       // a platform or PNP device, no USB above it
  kVirtual,    // consoles and terminals: no device link at all
};

struct TtyNode {
  std::string tty;
  Kind kind;
  std::optional<UsbDevice> usb;
  std::string driver;               // bound driver of the device behind the tty
  std::optional<std::string> type;  // serial_core's `type` attribute
};

class FakeSysfs {
 public:
  explicit FakeSysfs(const fs::path& root) : root_(root) {
    fs::create_directories(root_ / "class/tty");
  }

  void Add(const TtyNode& node) {
    fs::path device;  // what the tty's `device` link points at
    fs::path ttyDir;  // the class device directory
    switch (node.kind) {
      case Kind::kUsbSerial: {
        const fs::path usb = Usb(*node.usb);
        device = usb / (usb.filename().string() + ":1.0") / node.tty;
        ttyDir = device / "tty" / node.tty;
        BindDriver(device, "usb-serial", node.driver);
        break;
      }
      case Kind::kCdcAcm: {
        const fs::path usb = Usb(*node.usb);
        device = usb / (usb.filename().string() + ":1.0");
        ttyDir = device / "tty" / node.tty;
        BindDriver(device, "usb", node.driver);
        break;
      }
      case Kind::kUart:
        device = root_ / "devices/platform" / ("uart-" + node.tty);
        ttyDir = device / "tty" / node.tty;
        BindDriver(device, "platform", node.driver);
        break;
      case Kind::kVirtual:
        ttyDir = root_ / "devices/virtual/tty" / node.tty;
        break;
    }
    WriteText(ttyDir / "dev", "4:64\n");
    if (node.type) {
      WriteText(ttyDir / "type", *node.type + "\n");
    }
    if (!device.empty()) {
      fs::create_directory_symlink(fs::relative(device, ttyDir), ttyDir / "device");
    }
    fs::create_directory_symlink(fs::relative(ttyDir, root_ / "class/tty"),
                                 root_ / "class/tty" / node.tty);
  }

  // The console's `active` attribute: the ttys the kernel's console uses.
  void SetActiveConsoles(const std::string& ttys) {
    WriteText(root_ / "class/tty/console/active", ttys + "\n");
  }

 private:
  fs::path Usb(const UsbDevice& usb) {
    fs::path dir = root_ / "devices" / usb.path;
    WriteText(dir / "idVendor", usb.idVendor + "\n");
    WriteText(dir / "idProduct", usb.idProduct + "\n");
    if (usb.manufacturer) {
      WriteText(dir / "manufacturer", *usb.manufacturer + "\n");
    }
    if (usb.product) {
      WriteText(dir / "product", *usb.product + "\n");
    }
    return dir;
  }

  void BindDriver(const fs::path& device, const std::string& bus, const std::string& driver) {
    const fs::path dir = root_ / "bus" / bus / "drivers" / driver;
    fs::create_directories(dir);
    fs::create_directories(device);
    fs::create_directory_symlink(fs::relative(dir, device), device / "driver");
  }

  fs::path root_;
};

const UsbDevice kPl2303{"pci0000:00/0000:00:14.0/usb1/1-2", "067b", "2303",
                        "Prolific Technology Inc.", "USB-Serial Controller D"};
// Many CH340 units report no manufacturer string.
const UsbDevice kCh340{"pci0000:00/0000:00:14.0/usb1/1-4", "1a86", "7523", std::nullopt,
                       "USB2.0-Serial"};
const UsbDevice kFtdi{"pci0000:00/0000:00:14.0/usb1/1-1/1-1.3", "0403", "6001", "FTDI",
                      "FT232R USB UART"};
const UsbDevice kBareAcm{"pci0000:00/0000:00:14.0/usb1/1-5", "2341", "0043", std::nullopt,
                         std::nullopt};

struct Expected {
  std::string deviceName;
  std::string portName;
  std::string devicePath;  // relative to the dev root, or absolute
};

class SerialPortMapLinux : public ::testing::Test {
 protected:
  SerialPortMapLinux()
      : sysfsEnv_("TOLVANE_SYSFS_ROOT", (temp_.path() / "sys").string()),
        devEnv_("TOLVANE_DEV_ROOT", (temp_.path() / "dev").string()),
        portsEnv_("TOLVANE_PORTS_DIR", (temp_.path() / "ports").string()),
        sysfs_(temp_.path() / "sys") {}

  std::string Dev(const std::string& tty) const { return (temp_.path() / "dev" / tty).string(); }
  fs::path Ports() const { return temp_.path() / "ports"; }

  void MakePortsDir(fs::perms perms = fs::perms::owner_all) {
    fs::create_directories(Ports());
    fs::permissions(Ports(), perms);
  }

  static void ExpectList(const SerialPortList& list, const std::vector<Expected>& expected) {
    EXPECT_EQ(list.error, "");
    ASSERT_EQ(list.entries.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
      SCOPED_TRACE("entry " + std::to_string(i));
      EXPECT_EQ(list.entries[i].deviceName, expected[i].deviceName);
      EXPECT_EQ(list.entries[i].portName, expected[i].portName);
    }
  }

  TempDir temp_;
  ScopedEnv sysfsEnv_;
  ScopedEnv devEnv_;
  ScopedEnv portsEnv_;
  FakeSysfs sysfs_;
};

// Deliberately not in the order expected back.
const std::vector<TtyNode> kMachine = {
    {"ttyUSB10", Kind::kUsbSerial, kFtdi, "ftdi_sio", std::nullopt},
    {"ttyS1", Kind::kUart, std::nullopt, "serial8250", "0"},  // placeholder
    {"ttyACM0", Kind::kCdcAcm, kBareAcm, "cdc_acm", std::nullopt},
    {"console", Kind::kVirtual, std::nullopt, "", std::nullopt},
    {"ttyUSB0", Kind::kUsbSerial, kPl2303, "pl2303", std::nullopt},
    {"tty0", Kind::kVirtual, std::nullopt, "", std::nullopt},
    {"ttyAMA0", Kind::kUart, std::nullopt, "uart-pl011", std::nullopt},
    {"ptmx", Kind::kVirtual, std::nullopt, "", std::nullopt},
    {"ttyS0", Kind::kUart, std::nullopt, "serial8250", "4"},
    {"ttyUSB1", Kind::kUsbSerial, kCh340, "ch341-uart", std::nullopt},
    {"ttyUSB2", Kind::kUsbSerial, kPl2303, "pl2303", std::nullopt},
    {"ttyS2", Kind::kUart, std::nullopt, "serial8250", "4"},  // the kernel's console
};

const std::vector<Expected> kMachinePorts = {
    {"Serial port (ttyS0)", "COM1", "ttyS0"},
    {"Prolific Technology Inc. USB-Serial Controller D (ttyUSB0)", "COM100", "ttyUSB0"},
    {"ch341-uart USB2.0-Serial (ttyUSB1)", "COM101", "ttyUSB1"},
    {"Prolific Technology Inc. USB-Serial Controller D (ttyUSB2)", "COM102", "ttyUSB2"},
    {"FTDI FT232R USB UART (ttyUSB10)", "COM110", "ttyUSB10"},
    {"cdc_acm USB 2341:0043 (ttyACM0)", "COM200", "ttyACM0"},
    {"Serial port (ttyAMA0)", "COM300", "ttyAMA0"},
};

TEST_F(SerialPortMapLinux, ListsDeviceBackedTtysWithStableNamesInKernelOrder) {
  for (const auto& node : kMachine) {
    sysfs_.Add(node);
  }
  sysfs_.SetActiveConsoles("tty0 ttyS2");
  ExpectList(ReadSerialPortMap(), kMachinePorts);
  for (const auto& port : kMachinePorts) {
    EXPECT_EQ(FindPortDevice(port.portName), Dev(port.devicePath)) << port.portName;
  }
  EXPECT_EQ(FindPortDevice("COM3"), "");  // ttyS2, the console
}

TEST_F(SerialPortMapLinux, NumbersOutsideTheFixedRangesMoveToThreeHundredUp) {
  // ttyS99 would be COM100, which is ttyUSB0's; ttyUSB100 would be COM200.
  const std::vector<TtyNode> nodes = {
      {"ttyUSB100", Kind::kUsbSerial, kCh340, "ch341-uart", std::nullopt},
      {"ttyAMA0", Kind::kUart, std::nullopt, "uart-pl011", std::nullopt},
      {"ttyS99", Kind::kUart, std::nullopt, "serial8250", "4"},
      {"ttyUSB0", Kind::kUsbSerial, kPl2303, "pl2303", std::nullopt},
      {"ttyACM0", Kind::kCdcAcm, kBareAcm, "cdc_acm", std::nullopt},
  };
  for (const auto& node : nodes) {
    sysfs_.Add(node);
  }
  ExpectList(ReadSerialPortMap(),
             {
                 {"Serial port (ttyS99)", "COM300", "ttyS99"},
                 {"Prolific Technology Inc. USB-Serial Controller D (ttyUSB0)", "COM100", ""},
                 {"ch341-uart USB2.0-Serial (ttyUSB100)", "COM301", ""},
                 {"cdc_acm USB 2341:0043 (ttyACM0)", "COM200", ""},
                 {"Serial port (ttyAMA0)", "COM302", ""},
             });
  EXPECT_EQ(FindPortDevice("COM300"), Dev("ttyS99"));
  EXPECT_EQ(FindPortDevice("COM301"), Dev("ttyUSB100"));
}

TEST_F(SerialPortMapLinux, NumbersThatDoNotFitAreNoNumbersAndStopNothing) {
  const std::vector<TtyNode> nodes = {
      {"ttyS0", Kind::kUart, std::nullopt, "serial8250", "4"},
      // A type no UART has: the port is not believed to be there.
      {"ttyS1", Kind::kUart, std::nullopt, "serial8250", "99999999999999999999999"},
      {"ttyS2", Kind::kUart, std::nullopt, "serial8250", "-4"},
      {"ttyUSB99999999999999999999", Kind::kUsbSerial, kPl2303, "pl2303", std::nullopt},
  };
  for (const auto& node : nodes) {
    sysfs_.Add(node);
  }
  MakePortsDir();
  Pty pty;
  fs::create_symlink(pty.slave(), Ports() / "COM99999999999999999999");
  ExpectList(ReadSerialPortMap(),
             {
                 {"Serial port (ttyS0)", "COM1", ""},
                 {"Prolific Technology Inc. USB-Serial Controller D (ttyUSB99999999999999999999)",
                  "COM300", ""},
             });
}

TEST_F(SerialPortMapLinux, NothingThereGivesAnEmptyListWithoutError) {
  const ScopedEnv noSysfs("TOLVANE_SYSFS_ROOT", (temp_.path() / "missing").string());
  const SerialPortList list = ReadSerialPortMap();
  EXPECT_TRUE(list.entries.empty());
  EXPECT_EQ(list.error, "");
  EXPECT_EQ(FindPortDevice("COM1"), "");
}

// --- virtual ports --------------------------------------------------------

TEST_F(SerialPortMapLinux, VirtualPortsComeBeforeTheRealOnesInNumberOrder) {
  sysfs_.Add({"ttyUSB0", Kind::kUsbSerial, kPl2303, "pl2303", std::nullopt});
  const Pty gps;
  const Pty relay;
  const Pty clash;
  MakePortsDir();
  const fs::path dir = Ports();
  fs::create_symlink(relay.slave(), dir / "COM12");
  fs::create_symlink(gps.slave(), dir / "COM5");
  WriteText(dir / "COM5.name", "  GPS simulator \nsecond line\n");
  WriteText(dir / "COM12.name", " \n");  // blank: the default name
  WriteText(dir / "plain.txt", "x");
  fs::create_symlink(dir / "plain.txt", dir / "COM9");  // not a tty
  fs::create_symlink("/dev/null", dir / "COM11");       // a device, but no tty
  WriteText(dir / "COM8", "x");                         // not a link
  fs::create_symlink(dir / "missing", dir / "COM10");   // dangling
  fs::create_symlink(clash.slave(), dir / "COM100");    // ttyUSB0 has it
  fs::create_symlink(gps.slave(), dir / "COMX");
  fs::create_symlink(gps.slave(), dir / "COM011");  // not how a port is named
  fs::create_symlink(gps.slave(), dir / "COM0");
  fs::create_symlink(gps.slave(), dir / "com7");  // Windows' name, not as the writer writes it

  ExpectList(ReadSerialPortMap(),
             {
                 {"GPS simulator", "COM5", ""},
                 {"Virtual Serial Port", "COM12", ""},
                 {"Prolific Technology Inc. USB-Serial Controller D (ttyUSB0)", "COM100", ""},
             });

  const struct {
    const char* port;
    std::string device;
  } lookups[] = {
      {"COM5", gps.slave()},
      {"com12", relay.slave()},
      {"COM100", Dev("ttyUSB0")},
      {"COM9", ""},
      {"COM8", ""},
      {"COM10", ""},
      {"COM11", ""},
      {"COMX", ""},
      {"COM011", ""},
      {"COM0", ""},
      {"COM7", ""},
      {"COM6", ""},
      {"", ""},
  };
  for (const auto& lookup : lookups) {
    EXPECT_EQ(FindPortDevice(lookup.port), lookup.device) << lookup.port;
  }
}

// Whose tty a virtual port leads to decides whether it is listed: the
// user's own or root's (a real device's node), nobody else's. A simulator
// killed outright leaves its link behind, and the kernel hands its pty number
// to whoever opens a pty next: what they send must not set our clock. Read as
// we are and, with root, as nobody (65534) in a child process.
TEST_F(SerialPortMapLinux, AVirtualPortIsListedOnlyWhenItsTtyIsTheUsersOrRoots) {
  const bool root = ::geteuid() == 0;
  constexpr uid_t kNobody = 65534;
  const Pty ours;
  const Pty nobodys;
  const Pty thirds;
  const struct {
    const char* what;
    const char* port;
    std::string tty;
    std::optional<uid_t> owner;  // given to the tty; none: as it is
    bool listedForUs;
    bool listedForNobody;
  } cases[] = {
      {"our own pty, root's to nobody", "COM1", ours.slave(), std::nullopt, true, true},
      {"nobody's pty", "COM2", nobodys.slave(), kNobody, false, true},
      {"a third user's pty", "COM3", thirds.slave(), 65533, false, false},
      {"a pty that is gone", "COM4", MissingPts(), std::nullopt, false, false},
  };
  MakePortsDir();
  std::vector<std::string> forUs;
  std::vector<std::string> forNobody;
  for (const auto& c : cases) {
    if (c.owner && !root) {
      continue;  // handing a tty to another user needs root
    }
    SCOPED_TRACE(c.what);
    if (c.owner) {
      ASSERT_EQ(::chown(c.tty.c_str(), *c.owner, static_cast<gid_t>(-1)), 0)
          << std::strerror(errno);
    }
    fs::create_symlink(c.tty, Ports() / c.port);
    if (c.listedForUs) {
      forUs.emplace_back(c.port);
    }
    if (c.listedForNobody) {
      forNobody.emplace_back(c.port);
    }
    EXPECT_EQ(FindPortDevice(c.port), c.listedForUs ? c.tty : "");
  }
  EXPECT_EQ(Names(ReadSerialPortMap()), Joined(forUs));
  if (root) {
    // The ports directory becomes nobody's, and the folder above it passable.
    ASSERT_EQ(::chmod(temp_.path().c_str(), 0711), 0);
    ASSERT_EQ(::lchown(Ports().c_str(), kNobody, kNobody), 0) << std::strerror(errno);
    EXPECT_EQ(NamesAs(kNobody), Joined(forNobody));
  }
}

// The window takes the last "Prolific" in the list for the receiver: a real
// one comes after every virtual port, and a stale link that a simulator left
// behind (its pty now someone else's) is no port at all.
TEST_F(SerialPortMapLinux, ARealProlificComesAfterAVirtualOne) {
  sysfs_.Add({"ttyUSB0", Kind::kUsbSerial, kPl2303, "pl2303", std::nullopt});
  const Pty live;
  const Pty handedOn;
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::chown(handedOn.slave().c_str(), 65534, static_cast<gid_t>(-1)), 0);
  }
  MakePortsDir();
  const std::string simulated = "Prolific USB-to-Serial Comm Port (simulated)";
  fs::create_symlink(live.slave(), Ports() / "COM150");
  WriteText(Ports() / "COM150.name", simulated);
  fs::create_symlink(root ? handedOn.slave() : MissingPts(), Ports() / "COM151");
  WriteText(Ports() / "COM151.name", simulated);

  const SerialPortList list = ReadSerialPortMap();
  ExpectList(list, {
                       {simulated, "COM150", ""},
                       {"Prolific Technology Inc. USB-Serial Controller D (ttyUSB0)", "COM100", ""},
                   });
  std::string receiver;
  for (const auto& entry : list.entries) {
    if (entry.deviceName.find("Prolific") != std::string::npos) {
      receiver = entry.portName;
    }
  }
  EXPECT_EQ(receiver, "COM100");
  EXPECT_EQ(FindPortDevice(receiver), Dev("ttyUSB0"));
  EXPECT_EQ(FindPortDevice("COM151"), "");
}

TEST_F(SerialPortMapLinux, RelativeLinksResolveAgainstThePortsDirectory) {
  const Pty gps;
  MakePortsDir();
  const fs::path relative = fs::relative(gps.slave(), Ports());
  fs::create_symlink(relative, Ports() / "COM3");
  EXPECT_EQ(fs::canonical(FindPortDevice("COM3")), fs::canonical(gps.slave()));
}

TEST_F(SerialPortMapLinux, DirectoriesOthersCouldWriteToAreIgnored) {
  const Pty gps;
  const struct {
    const char* what;
    fs::perms perms;
    bool listed;
  } cases[] = {
      {"private", fs::perms::owner_all, true},
      {"readable by all",
       fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read |
           fs::perms::group_exec | fs::perms::others_exec,
       true},
      {"group-writable", fs::perms::owner_all | fs::perms::group_write, false},
      {"world-writable", fs::perms::all, false},
      {"sticky and world-writable", fs::perms::all | fs::perms::sticky_bit, false},
  };
  MakePortsDir();
  fs::create_symlink(gps.slave(), Ports() / "COM4");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::permissions(Ports(), c.perms);
    EXPECT_EQ(ReadSerialPortMap().entries.size(), c.listed ? 1U : 0U);
    EXPECT_EQ(FindPortDevice("COM4"), c.listed ? gps.slave() : "");
  }
}

TEST_F(SerialPortMapLinux, ALinkInPlaceOfTheDirectoryIsNotTrusted) {
  const Pty gps;
  const fs::path real = temp_.path() / "elsewhere";
  fs::create_directories(real);
  fs::permissions(real, fs::perms::owner_all);
  fs::create_symlink(gps.slave(), real / "COM4");
  fs::create_directory_symlink(real, Ports());
  EXPECT_TRUE(ReadSerialPortMap().entries.empty());
  EXPECT_EQ(FindPortDevice("COM4"), "");
}

TEST_F(SerialPortMapLinux, ADirectoryOwnedBySomeoneElseIsIgnored) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "handing a directory to another user needs root";
  }
  const Pty gps;
  MakePortsDir();
  fs::create_symlink(gps.slave(), Ports() / "COM4");
  ASSERT_EQ(FindPortDevice("COM4"), gps.slave());
  ASSERT_EQ(::lchown(Ports().c_str(), 65534, 65534), 0) << std::strerror(errno);
  EXPECT_TRUE(ReadSerialPortMap().entries.empty());
  EXPECT_EQ(FindPortDevice("COM4"), "");
}

// Whoever may change a directory above the ports directory may swap the
// ports directory for another: every one of them, up to "/", must be ours or
// root's, and writable by group or others only with the sticky bit (as /tmp
// is, where nobody may rename what is ours). A link on the way leads to a
// place that is checked the same way.
TEST_F(SerialPortMapLinux, EveryDirectoryAboveThePortsDirectoryCounts) {
  const Pty gps;
  const fs::path outer = temp_.path() / "outer";
  const fs::path inner = outer / "inner";
  fs::create_directories(inner / "ports");
  fs::create_symlink(gps.slave(), inner / "ports/COM4");
  fs::create_directory_symlink(inner, temp_.path() / "via");
  const bool root = ::geteuid() == 0;
  const auto rwxr_xr_x = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                         fs::perms::others_read | fs::perms::others_exec;
  const struct {
    const char* what;
    fs::path dir;
    fs::perms perms;
    uid_t owner;
    bool listed;
  } cases[] = {
      {"all private", inner, fs::perms::owner_all, 0, true},
      {"parent readable by all", inner, rwxr_xr_x, 0, true},
      {"parent world-writable", inner, fs::perms::all, 0, false},
      {"parent group-writable", inner, fs::perms::owner_all | fs::perms::group_write, 0, false},
      {"parent world-writable and sticky, as /tmp", inner, fs::perms::all | fs::perms::sticky_bit,
       0, true},
      {"grandparent world-writable", outer, fs::perms::all, 0, false},
      {"parent someone else's", inner, rwxr_xr_x, 65534, false},
  };
  for (const char* through : {"outer/inner/ports", "via/ports"}) {
    const ScopedEnv ownDir("TOLVANE_PORTS_DIR", (temp_.path() / through).string());
    for (const auto& c : cases) {
      if (c.owner != 0 && !root) {
        continue;  // handing a directory to another user needs root
      }
      SCOPED_TRACE(std::string(through) + ": " + c.what);
      for (const auto& dir : {outer, inner, inner / "ports"}) {
        fs::permissions(dir, fs::perms::owner_all);
        ASSERT_EQ(::lchown(dir.c_str(), ::geteuid(), static_cast<gid_t>(-1)), 0);
      }
      fs::permissions(c.dir, c.perms);
      if (c.owner != 0) {
        ASSERT_EQ(::lchown(c.dir.c_str(), c.owner, static_cast<gid_t>(-1)), 0);
      }
      EXPECT_EQ(FindPortDevice("COM4"), c.listed ? gps.slave() : "");
      EXPECT_EQ(ReadSerialPortMap().entries.size(), c.listed ? 1U : 0U);
    }
  }
  ::lchown(inner.c_str(), ::geteuid(), static_cast<gid_t>(-1));
}

// The default place, and the directories above it that must be private too.
TEST_F(SerialPortMapLinux, DefaultPortsDirectoryAndItsParents) {
  const ScopedEnv noOwnDir("TOLVANE_PORTS_DIR", std::nullopt);
  const fs::path runtime = temp_.path() / "run";
  {
    const ScopedEnv noRuntime("XDG_RUNTIME_DIR", std::nullopt);
    EXPECT_EQ(VirtualPortsDirectory(), "/tmp/tolvane-" + std::to_string(::geteuid()) + "/ports");
  }
  const ScopedEnv runtimeEnv("XDG_RUNTIME_DIR", runtime.string());
  EXPECT_EQ(VirtualPortsDirectory(), (runtime / "tolvane/ports").string());
  {
    const ScopedEnv ownDir("TOLVANE_PORTS_DIR", Ports().string());
    EXPECT_EQ(VirtualPortsDirectory(), Ports().string());
  }

  const Pty gps;
  const fs::path ports = runtime / "tolvane/ports";
  fs::create_directories(ports);
  fs::create_symlink(gps.slave(), ports / "COM2");
  const struct {
    const char* what;
    fs::path dir;
    fs::perms perms;
    bool listed;
  } cases[] = {
      {"all private", runtime, fs::perms::owner_all, true},
      {"runtime dir world-writable", runtime, fs::perms::all, false},
      {"tolvane dir group-writable", runtime / "tolvane",
       fs::perms::owner_all | fs::perms::group_write, false},
      {"ports dir world-writable", ports, fs::perms::all, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& dir : {runtime, runtime / "tolvane", ports}) {
      fs::permissions(dir, fs::perms::owner_all);
    }
    fs::permissions(c.dir, c.perms);
    EXPECT_EQ(FindPortDevice("COM2"), c.listed ? gps.slave() : "");
  }
}

}  // namespace
}  // namespace platform
