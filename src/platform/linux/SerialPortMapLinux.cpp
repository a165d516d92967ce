// The serial-port map on Linux, built the way Windows users know it: every
// real serial port gets a COM name that stays the same across runs, and a
// user may add virtual ports (pseudo-terminals) without root.
//
// Stable names, from the kernel's tty name:
//   ttyS<k>    -> COM<k+1>      (k < 99;  ttyS0 is COM1, as on a PC)
//   ttyUSB<k>  -> COM<k+100>    (k < 100)
//   ttyACM<k>  -> COM<k+200>    (k < 100)
//   any other device-backed tty, and the numbers above out of range,
//              -> COM300 upwards, in natural name order
// Virtual ports: in the ports directory (TOLVANE_PORTS_DIR, else
// $XDG_RUNTIME_DIR/tolvane/ports, else /tmp/tolvane-<uid>/ports) each
// symbolic link COM<n> points to a tty (a character device of one of the
// kernel's tty drivers) of the user's own or root's; COM<n>.name beside it
// may hold the device name. A virtual port never shadows a real one. The
// directory is believed only when nobody else could have changed it or
// anything above it (linux/PrivateDirectory.h), and is read through the
// handle that check opened.
//
// Order: the virtual ports first, by number, then the real ones, in the
// kernel's (natural) order. The window takes the last "Prolific" for the
// receiver, so a real receiver wins over any virtual port that says it is one.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "linux/PrivateDirectory.h"
#include "linux/VirtualPorts.h"
#include "platform/PortName.h"
#include "platform/SerialPortMap.h"

namespace platform {

namespace {

struct Port {
  std::string deviceName;
  std::string portName;
  std::string devicePath;
  unsigned long number = 0;
};

// The environment's say over which ports exist ends where a program runs
// with more rights than its caller (secure_getenv answers nothing then).
std::string EnvOr(const char* name, const std::string& fallback) {
  const char* value = ::secure_getenv(name);
  return (value != nullptr && *value != '\0') ? std::string(value) : fallback;
}

std::string Join(const std::string& dir, const std::string& name) {
  std::string path = dir;
  path += '/';
  path += name;
  return path;
}

bool IsDigits(const std::string& text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The one reader of numbers from sysfs, /proc and port names: decimal
// digits alone, no greater than `limit`. Nothing for anything else (empty,
// a sign, a blank, a value that does not fit), and never an exception.
std::optional<unsigned long> ParseDecimal(std::string_view text, unsigned long limit) {
  if (text.empty()) {
    return std::nullopt;
  }
  unsigned long value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') {
      return std::nullopt;
    }
    const auto digit = static_cast<unsigned long>(c - '0');
    if (value > (limit - digit) / 10) {
      return std::nullopt;
    }
    value = value * 10 + digit;
  }
  return value;
}

// A number as a device's name holds it (ttyUSB3, a major or minor): no
// leading zeros, and small enough for any COM name.
std::optional<unsigned long> ParseNumber(const std::string& text) {
  if (text.size() > 1 && text[0] == '0') {
    return std::nullopt;
  }
  return ParseDecimal(text, kLastPortNumber);
}

std::string Trim(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) {
    return {};
  }
  const auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

// First line of a small text file, trimmed. Device strings come from the
// device itself, so control characters are blanked before anyone shows them.
// Only regular files are read: a FIFO planted in their place must not hang us.
// A relative `path` is taken in directory `at`.
std::optional<std::string> ReadFirstLine(const std::string& path, int at = AT_FDCWD) {
  const int fd =
      ::openat(at, path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    return std::nullopt;
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  std::array<char, 512> buffer{};
  ssize_t got = 0;
  do {
    got = ::read(fd, buffer.data(), buffer.size());
  } while (got < 0 && errno == EINTR);
  ::close(fd);
  if (got < 0) {
    return std::nullopt;
  }
  std::string text(buffer.data(), static_cast<std::size_t>(got));
  text = text.substr(0, text.find('\n'));
  for (char& c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      c = ' ';
    }
  }
  return Trim(text);
}

std::string NonEmptyLine(const std::string& path, int at = AT_FDCWD) {
  return ReadFirstLine(path, at).value_or(std::string());
}

bool Exists(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

std::optional<std::string> RealPath(const std::string& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) {
    return std::nullopt;
  }
  std::string result(resolved);
  std::free(resolved);
  return result;
}

std::string BaseName(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string DirName(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) {
    return ".";
  }
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// Names in a directory (relative to directory `at`); `error` set when
// listing stopped part way.
std::vector<std::string> ListDirectory(const std::string& dir, std::string& error,
                                       int at = AT_FDCWD, const std::string& label = {}) {
  std::vector<std::string> names;
  const int fd = ::openat(at, dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* handle = fd >= 0 ? ::fdopendir(fd) : nullptr;
  if (handle == nullptr) {
    if (fd >= 0) {
      ::close(fd);
    }
    return names;
  }
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(handle);
    if (entry == nullptr) {
      if (errno != 0) {
        error = "reading " + (label.empty() ? dir : label) + " failed: " + std::strerror(errno);
      }
      break;
    }
    const std::string name(entry->d_name);
    if (name != "." && name != "..") {
      names.push_back(name);
    }
  }
  ::closedir(handle);
  return names;
}

// --- real ports -----------------------------------------------------------

// "ttyUSB12" -> {"ttyUSB", "12"}; the number part may be empty.
std::pair<std::string, std::string> SplitTrailingNumber(const std::string& name) {
  std::size_t cut = name.size();
  while (cut > 0 && name[cut - 1] >= '0' && name[cut - 1] <= '9') {
    --cut;
  }
  return {name.substr(0, cut), name.substr(cut)};
}

// ttyS before ttyUSB before ttyACM, then everything else; numbers compare
// as numbers so that ttyUSB2 comes before ttyUSB10.
bool NaturalLess(const std::string& a, const std::string& b) {
  auto rank = [](const std::string& prefix) {
    if (prefix == "ttyS") return 0;
    if (prefix == "ttyUSB") return 1;
    if (prefix == "ttyACM") return 2;
    return 3;
  };
  const auto [prefixA, digitsA] = SplitTrailingNumber(a);
  const auto [prefixB, digitsB] = SplitTrailingNumber(b);
  if (rank(prefixA) != rank(prefixB)) {
    return rank(prefixA) < rank(prefixB);
  }
  if (prefixA != prefixB) {
    return prefixA < prefixB;
  }
  const auto trimZeros = [](const std::string& digits) {
    const auto first = digits.find_first_not_of('0');
    return first == std::string::npos ? std::string() : digits.substr(first);
  };
  const std::string numberA = trimZeros(digitsA);
  const std::string numberB = trimZeros(digitsB);
  if (numberA.size() != numberB.size()) {
    return numberA.size() < numberB.size();
  }
  if (numberA != numberB) {
    return numberA < numberB;
  }
  return a < b;
}

// The fixed COM number for the usual kinds of serial tty; zero for the rest.
unsigned long FixedComNumber(const std::string& tty) {
  const auto [prefix, digits] = SplitTrailingNumber(tty);
  const auto number = ParseNumber(digits);
  if (!number) {
    return 0;
  }
  if (prefix == "ttyS" && *number < 99) return *number + 1;
  if (prefix == "ttyUSB" && *number < 100) return *number + 100;
  if (prefix == "ttyACM" && *number < 100) return *number + 200;
  return 0;
}

// Consoles, virtual terminals and pseudo-terminals never count, whatever
// sysfs says about them (nor does a UART carrying the kernel's console).
bool IsTerminalNotPort(const std::string& tty) {
  if (tty == "tty" || tty == "console" || tty == "ptmx") {
    return true;
  }
  if (tty.rfind("pty", 0) == 0 || tty.rfind("pts", 0) == 0) {
    return true;
  }
  return tty.size() > 3 && tty.rfind("tty", 0) == 0 && IsDigits(tty.substr(3));
}

// "<manufacturer> <product> (<tty>)" from the USB device above the tty, with
// the driver's name and the USB ids standing in for missing strings.
std::string DeviceName(const std::string& sysfsRoot, const std::string& ttyDir,
                       const std::string& tty) {
  std::string fallback = "Serial port (" + tty + ")";
  const auto device = RealPath(ttyDir + "/device");
  if (!device) {
    return fallback;
  }
  const std::string stop = RealPath(sysfsRoot).value_or(sysfsRoot);
  // Upwards until the USB device itself: how many levels lie in between
  // depends on the driver (usb-serial adds a port device, cdc-acm does not).
  std::string usb;
  for (std::string dir = *device; dir.size() > stop.size() && dir.rfind(stop, 0) == 0;
       dir = DirName(dir)) {
    if (Exists(dir + "/idVendor")) {
      usb = dir;
      break;
    }
  }
  if (usb.empty()) {
    return fallback;
  }
  std::string manufacturer = NonEmptyLine(usb + "/manufacturer");
  if (manufacturer.empty()) {
    if (const auto driver = RealPath(ttyDir + "/device/driver")) {
      manufacturer = BaseName(*driver);
    }
  }
  std::string product = NonEmptyLine(usb + "/product");
  if (product.empty()) {
    product = "USB " + NonEmptyLine(usb + "/idVendor") + ":" + NonEmptyLine(usb + "/idProduct");
  }
  return (manufacturer.empty() ? std::string() : manufacturer + " ") + product + " (" + tty + ")";
}

bool IsRealPort(const std::string& ttyDir, const std::string& tty) {
  if (IsTerminalNotPort(tty)) {
    return false;
  }
  struct stat info {};
  if (::stat((ttyDir + "/device").c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    return false;
  }
  if (SplitTrailingNumber(tty).first == "ttyS") {
    // The 8250 driver registers ttyS0..ttyS31 whether or not a UART is
    // there; type 0 (PORT_UNKNOWN) marks the empty ones.
    const auto type = ReadFirstLine(ttyDir + "/type");
    const auto number = type ? ParseDecimal(*type, ULONG_MAX) : std::nullopt;
    return number && *number != 0;
  }
  return true;
}

// The ttys the kernel writes its console to ("console=ttyS0" on headless
// machines and virtual machines): a UART in that role is no free port.
std::set<std::string> ConsoleTtys(const std::string& classDir) {
  std::set<std::string> ttys;
  std::istringstream active(NonEmptyLine(classDir + "/console/active"));
  for (std::string tty; active >> tty;) {
    ttys.insert(tty);
  }
  return ttys;
}

std::vector<Port> RealPorts(std::string& error) {
  const std::string sysfs = EnvOr(kSysfsRootVariable, "/sys");
  const std::string devRoot = EnvOr(kDevRootVariable, "/dev");
  const std::string classDir = sysfs + "/class/tty";

  const std::set<std::string> consoles = ConsoleTtys(classDir);
  std::vector<std::string> ttys;
  for (const auto& tty : ListDirectory(classDir, error)) {
    if (consoles.count(tty) == 0 && IsRealPort(Join(classDir, tty), tty)) {
      ttys.push_back(tty);
    }
  }
  std::sort(ttys.begin(), ttys.end(), NaturalLess);

  std::vector<Port> ports;
  // The fixed numbers end at 299, so the rest count up from 300 in the same
  // (natural) order without meeting them.
  unsigned long next = 300;
  for (const auto& tty : ttys) {
    unsigned long number = FixedComNumber(tty);
    if (number == 0) {
      number = next++;
    }
    ports.push_back({DeviceName(sysfs, Join(classDir, tty), tty),
                     PortNameOf(static_cast<std::uint32_t>(number)), Join(devRoot, tty), number});
  }
  return ports;
}

// --- virtual ports --------------------------------------------------------

struct PortsDirectory {
  std::string path;
  // How many directories at the end of `path` are the user's own (made by
  // the simulators with mode 0700); PrivateDirectory.h checks the rest.
  int ownLevels;
};

PortsDirectory FindPortsDirectory() {
  if (const char* own = ::secure_getenv(kPortsDirVariable); own != nullptr && *own != '\0') {
    return {own, 1};
  }
  const char* runtime = ::secure_getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && *runtime != '\0') {
    return {std::string(runtime) + "/tolvane/ports", 3};
  }
  return {"/tmp/tolvane-" + std::to_string(::geteuid()) + "/ports", 2};
}

// Whether a character device number belongs to one of the kernel's tty
// drivers (/proc/tty/drivers: name, node, major, minor or minor range, type).
// Without that list nothing counts as a tty.
bool IsTtyDevice(dev_t device) {
  std::ifstream drivers("/proc/tty/drivers");
  const unsigned long deviceMajor = major(device);
  const unsigned long deviceMinor = minor(device);
  for (std::string line; std::getline(drivers, line);) {
    std::istringstream fields(line);
    std::vector<std::string> tokens;
    for (std::string token; fields >> token;) {
      tokens.push_back(token);
    }
    if (tokens.size() < 5) {
      continue;
    }
    const std::string& minors = tokens[tokens.size() - 2];
    const auto dash = minors.find('-');
    const auto driverMajor = ParseNumber(tokens[tokens.size() - 3]);
    const auto first = ParseNumber(minors.substr(0, dash));
    const auto last = dash == std::string::npos ? first : ParseNumber(minors.substr(dash + 1));
    if (driverMajor && first && last && *driverMajor == deviceMajor && deviceMinor >= *first &&
        deviceMinor <= *last) {
      return true;
    }
  }
  return false;
}

std::vector<Port> VirtualPorts(const std::set<std::string>& realNames, std::string& error) {
  const PortsDirectory dir = FindPortsDirectory();
  std::string distrust;  // a missing or distrusted directory lists nothing, quietly
  const UniqueFd handle = OpenPrivateDirectory(dir.path, dir.ownLevels, false, distrust);
  if (handle.get() < 0) {
    return {};
  }
  const int at = handle.get();
  std::vector<Port> ports;
  for (const auto& name : ListDirectory(".", error, at, dir.path)) {
    // Only entries written as the writer writes them ("COM12", never
    // "com12" or "COM012"), so that each port has one name.
    const auto number = PortNumberFromName(name);
    if (!number || PortNameOf(*number) != name || realNames.count(name) != 0) {
      continue;
    }
    struct stat info {};
    if (::fstatat(at, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(info.st_mode)) {
      continue;
    }
    // Opening the device would tell for sure but could block, take it over
    // or move its modem lines: the kernel's list of tty devices tells too.
    if (::fstatat(at, name.c_str(), &info, 0) != 0 || !S_ISCHR(info.st_mode) ||
        !IsTtyDevice(info.st_rdev) || !IsUsersTty(info)) {
      continue;
    }
    std::array<char, PATH_MAX> target{};
    const ssize_t length = ::readlinkat(at, name.c_str(), target.data(), target.size() - 1);
    if (length <= 0) {
      continue;
    }
    std::string devicePath(target.data(), static_cast<std::size_t>(length));
    if (devicePath[0] != '/') {
      devicePath = Join(dir.path, devicePath);
    }
    std::string deviceName = NonEmptyLine(name + ".name", at);
    if (deviceName.empty()) {
      deviceName = "Virtual Serial Port";
    }
    ports.push_back({deviceName, name, devicePath, *number});
  }
  std::sort(ports.begin(), ports.end(),
            [](const Port& a, const Port& b) { return a.number < b.number; });
  return ports;
}

std::vector<Port> AllPorts(std::string& error) {
  std::vector<Port> realPorts = RealPorts(error);
  std::set<std::string> realNames;
  for (const auto& port : realPorts) {
    realNames.insert(port.portName);
  }
  // Real devices last: the window's receiver is the last "Prolific".
  std::vector<Port> ports = VirtualPorts(realNames, error);
  ports.insert(ports.end(), std::make_move_iterator(realPorts.begin()),
               std::make_move_iterator(realPorts.end()));
  return ports;
}

}  // namespace

SerialPortList ReadSerialPortMap() {
  SerialPortList list;
  for (auto& port : AllPorts(list.error)) {
    list.entries.push_back({std::move(port.deviceName), std::move(port.portName)});
  }
  return list;
}

std::string FindPortDevice(const std::string& portName) {
  // Windows' rule: "com3" opens COM3.
  const auto number = PortNumberFromName(portName);
  if (!number) {
    return {};
  }
  const std::string name = PortNameOf(*number);
  std::string error;
  for (auto& port : AllPorts(error)) {
    if (port.portName == name) {
      return std::move(port.devicePath);
    }
  }
  return {};
}

std::string VirtualPortsDirectory() { return FindPortsDirectory().path; }

bool IsUsersTty(const struct stat& tty) { return tty.st_uid == ::geteuid() || tty.st_uid == 0; }

UniqueFd OpenVirtualPortsDirectory(bool create, std::string& error) {
  const PortsDirectory dir = FindPortsDirectory();
  return OpenPrivateDirectory(dir.path, dir.ownLevels, create, error);
}

}  // namespace platform
