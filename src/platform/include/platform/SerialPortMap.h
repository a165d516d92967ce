// The system's serial-port map (Windows: the values of
// HKEY_LOCAL_MACHINE\HARDWARE\DEVICEMAP\SERIALCOMM): device name and port
// name pairs in enumeration order.
#pragma once

#include <string>
#include <vector>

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

}  // namespace platform
