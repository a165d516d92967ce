// Windows: the values of HKEY_LOCAL_MACHINE\HARDWARE\DEVICEMAP\SERIALCOMM,
// where each serial driver registers its device ("\Device\Serial0") with
// the port it got ("COM1").

#include <string>
#include <vector>

#include "platform/SerialPortMap.h"

namespace platform {

namespace {

constexpr wchar_t kSerialCommKey[] = L"HARDWARE\\DEVICEMAP\\SERIALCOMM";
constexpr char kSerialCommName[] = "HKEY_LOCAL_MACHINE\\HARDWARE\\DEVICEMAP\\SERIALCOMM";

std::string ToUtf8(const wchar_t* text, std::size_t length) {
  if (length == 0) {
    return {};
  }
  const int wide = static_cast<int>(length);
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, text, wide, nullptr, 0, nullptr, nullptr);
  std::string result(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
  if (size > 0) {
    ::WideCharToMultiByte(CP_UTF8, 0, text, wide, result.data(), size, nullptr, nullptr);
  }
  return result;
}

// The system's own words for an error code, with the code itself.
std::string ErrorText(LSTATUS code) {
  wchar_t* buffer = nullptr;
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text = ToUtf8(buffer, length);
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
  DWORD longestName = 0;
  DWORD longestData = 0;
  LSTATUS status = ::RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                      nullptr, &longestName, &longestData, nullptr, nullptr);
  if (status != ERROR_SUCCESS) {
    list.error = "reading " + std::string(kSerialCommName) + " failed: " + ErrorText(status);
    return list;
  }
  std::vector<wchar_t> name(longestName + 1);
  std::vector<BYTE> data(longestData + sizeof(wchar_t));
  int retries = 0;
  for (DWORD index = 0;;) {
    DWORD nameLength = static_cast<DWORD>(name.size());
    DWORD dataSize = static_cast<DWORD>(data.size());
    DWORD type = 0;
    status = ::RegEnumValueW(key, index, name.data(), &nameLength, nullptr, &type, data.data(),
                             &dataSize);
    if (status == ERROR_MORE_DATA && retries++ < 4) {
      // A driver registered a longer value since we asked: grow and try again.
      name.resize(name.size() * 2 + 256);
      data.resize(data.size() * 2 + 256);
      continue;
    }
    if (status == ERROR_NO_MORE_ITEMS) {
      break;
    }
    if (status != ERROR_SUCCESS) {
      list.error = "reading value " + std::to_string(index) + " of " + kSerialCommName +
                   " failed: " + ErrorText(status);
      break;
    }
    const std::string deviceName = ToUtf8(name.data(), nameLength);
    // Text is what the map holds; an expandable string is text as well and
    // is taken as it stands.
    if (type != REG_SZ && type != REG_EXPAND_SZ) {
      list.error = "value \"" + deviceName + "\" of " + kSerialCommName +
                   " is not text (registry type " + std::to_string(type) + ")";
      break;
    }
    // The stored string may or may not end in a terminator; never trust it to.
    std::size_t length = dataSize / sizeof(wchar_t);
    const auto* text = reinterpret_cast<const wchar_t*>(data.data());
    while (length > 0 && text[length - 1] == L'\0') {
      --length;
    }
    list.entries.push_back({deviceName, ToUtf8(text, length)});
    ++index;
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
