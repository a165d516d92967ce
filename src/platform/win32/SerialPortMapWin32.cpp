// Windows: the values of HKEY_LOCAL_MACHINE\HARDWARE\DEVICEMAP\SERIALCOMM,
// where each serial driver registers its device ("\Device\Serial0") with
// the port it got ("COM1").

#include <string>
#include <vector>

#include "Registry.h"
#include "platform/SerialPortMap.h"

namespace platform {

namespace {

constexpr wchar_t kSerialCommKey[] = L"HARDWARE\\DEVICEMAP\\SERIALCOMM";
constexpr char kSerialCommName[] = "HKEY_LOCAL_MACHINE\\HARDWARE\\DEVICEMAP\\SERIALCOMM";

// The system's own words for an error code, with the code itself.
std::string ErrorText(LSTATUS code) {
  wchar_t* buffer = nullptr;
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text = win32::ToUtf8(buffer, length);
  if (buffer != nullptr) {
    ::LocalFree(buffer);
  }
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
    text.pop_back();
  }
  const std::string number = "error " + std::to_string(code);
  return text.empty() ? number : text + " (" + number + ")";
}

}  // namespace

SerialPortList ReadSerialPortMapFrom(HKEY key) {
  SerialPortList list;
  const win32::RegistryValues values = win32::ReadRegistryValues(key);
  for (const win32::RegistryValue& value : values.values) {
    // Text is what the map holds; an expandable string is text as well and
    // is taken as it stands.
    if (value.type != REG_SZ && value.type != REG_EXPAND_SZ) {
      list.error = "value \"" + value.name + "\" of " + kSerialCommName +
                   " is not text (registry type " + std::to_string(value.type) + ")";
      return list;
    }
    list.entries.push_back({value.name, value.text});
  }
  if (values.failed != nullptr) {
    list.error =
        std::string(values.failed) == "RegEnumValueW"
            ? "reading value " + std::to_string(values.failedIndex) + " of " + kSerialCommName +
                  " failed: " + ErrorText(values.status)
            : "reading " + std::string(kSerialCommName) + " failed: " + ErrorText(values.status);
  }
  return list;
}

SerialPortList ReadSerialPortMap() {
  HKEY key = nullptr;
  const LSTATUS status = ::RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSerialCommKey, 0, KEY_READ, &key);
  if (status == ERROR_FILE_NOT_FOUND) {
    // A machine without serial ports has no such key.
    return {};
  }
  if (status != ERROR_SUCCESS) {
    SerialPortList list;
    list.error = "opening " + std::string(kSerialCommName) + " failed: " + ErrorText(status);
    return list;
  }
  SerialPortList list = ReadSerialPortMapFrom(key);
  ::RegCloseKey(key);
  return list;
}

}  // namespace platform
