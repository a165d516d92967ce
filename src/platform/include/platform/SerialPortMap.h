// The system's serial-port map (Windows: the values of
// HKEY_LOCAL_MACHINE\HARDWARE\DEVICEMAP\SERIALCOMM): device name and port
// name pairs in enumeration order. On Linux the user's virtual ports come
// first, in number order, and the real devices last, in the kernel's order:
// the window takes the last "Prolific" for the receiver, and no virtual port
// may stand in front of a real one.
#pragma once

#include <string>
#include <vector>

#ifdef _WIN32
#include "platform/win32.h"
#else
#include <sys/stat.h>

#include "platform/PrivateDirectory.h"
#endif

namespace platform {

struct SerialPortEntry {
  std::string deviceName;  // UTF-8
  std::string portName;    // "COM3"
};

struct SerialPortList {
  std::vector<SerialPortEntry> entries;
  // Set when reading stopped part way; `entries` holds what was read before.
  std::string error;
};

SerialPortList ReadSerialPortMap();

#ifdef _WIN32
// The same list from an open registry key, whose values are read as the
// serial-port map's: value name = device name, text data = port name.
SerialPortList ReadSerialPortMapFrom(HKEY key);
#endif

#ifndef _WIN32
// The tty behind a port name such as "COM3" ("/dev/ttyUSB0", "/dev/pts/7"),
// looked up in the same map; empty when there is none.
std::string FindPortDevice(const std::string& portName);

// Where a user registers virtual ports without root: a private directory of
// symbolic links COM<n> to ttys, each with an optional COM<n>.name file
// holding its device name. Nothing is created here.
std::string VirtualPortsDirectory();

// That directory opened as the map opens it, by the rule of
// platform/PrivateDirectory.h: the directories of the user's own are
// TOLVANE_PORTS_DIR itself, or tolvane/ports and $XDG_RUNTIME_DIR itself, or
// /tmp/tolvane-<uid>/ports and /tmp/tolvane-<uid>. With `create`, missing
// directories are made (the simulators' writer does). None (-1) with
// `error` set when it is missing or not to be trusted.
UniqueFd OpenVirtualPortsDirectory(bool create, std::string& error);

// Whether a virtual port's tty (`tty`: its link's target, stat followed) is
// one the map lists for the user who runs this program: theirs, or root's (a
// real device's node). A pty of anyone else's is most likely the number of a
// simulator killed outright, handed on to whoever opened a pty next: what
// they send must not set our clock. The simulators' registration takes a
// link to such a tty as stale, by this same rule.
bool IsUsersTty(const struct stat& tty);

// The environment that moves the map, for simulators and tests that give it
// a private world: the ports directory, and roots standing in for /sys and
// /dev (an empty sysfs root hides the machine's real ports).
inline constexpr char kPortsDirVariable[] = "TOLVANE_PORTS_DIR";
inline constexpr char kSysfsRootVariable[] = "TOLVANE_SYSFS_ROOT";
inline constexpr char kDevRootVariable[] = "TOLVANE_DEV_ROOT";
#endif

}  // namespace platform
