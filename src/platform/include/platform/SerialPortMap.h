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
// holding its device name. Nothing is created here; its writer opens it
// through linux/VirtualPorts.h.
std::string VirtualPortsDirectory();

// The environment that moves the map, for simulators and tests that give it
// a private world: the ports directory, and roots standing in for /sys and
// /dev (an empty sysfs root hides the machine's real ports).
inline constexpr char kPortsDirVariable[] = "TOLVANE_PORTS_DIR";
inline constexpr char kSysfsRootVariable[] = "TOLVANE_SYSFS_ROOT";
inline constexpr char kDevRootVariable[] = "TOLVANE_DEV_ROOT";
#endif

}  // namespace platform
