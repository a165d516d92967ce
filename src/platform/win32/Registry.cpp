/*
 * Enumerates a registry key's values into UTF-8 names and text. ReadRegistryValues sizes its
 * buffers from the key, then reads by index, passing names and string data through ToUtf8. A
 * failure is recorded beside the values already read, so callers must check it.
 */
#include "Registry.h"

#include <climits>

namespace platform::win32 {

std::string ToUtf8(const wchar_t* text, std::size_t length) {
  if (length == 0 || length > INT_MAX) {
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

RegistryValues ReadRegistryValues(HKEY key) {
  RegistryValues read;
  DWORD longestName = 0;
  DWORD longestData = 0;
  LSTATUS status = ::RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                      nullptr, &longestName, &longestData, nullptr, nullptr);
  if (status != ERROR_SUCCESS) {
    read.failed = "RegQueryInfoKeyW";
    read.status = status;
    return read;
  }
  // The reported name length leaves out the terminator, which RegEnumValueW needs room for.
  std::vector<wchar_t> name(longestName + 1);
  std::vector<BYTE> data(longestData + sizeof(wchar_t));
  int retries = 0;
  for (DWORD index = 0;;) {
    // Both sizes go in as capacity and come back as length, so each pass sets them afresh.
    DWORD nameLength = static_cast<DWORD>(name.size());
    DWORD dataSize = static_cast<DWORD>(data.size());
    DWORD type = 0;
    status = ::RegEnumValueW(key, index, name.data(), &nameLength, nullptr, &type, data.data(),
                             &dataSize);
    // The four retries are shared by the whole enumeration; index stays put, so the same value is
    // read again.
    if (status == ERROR_MORE_DATA && retries++ < 4) {
      // A longer value was stored since we asked how long they are: grow
      // and try again.
      name.resize(name.size() * 2 + 256);
      data.resize(data.size() * 2 + 256);
      continue;
    }
    if (status == ERROR_NO_MORE_ITEMS) {
      break;
    }
    if (status != ERROR_SUCCESS) {
      read.failed = "RegEnumValueW";
      read.status = status;
      read.failedIndex = index;
      break;
    }
    RegistryValue value{ToUtf8(name.data(), nameLength), type, {}};
    if (type == REG_SZ || type == REG_EXPAND_SZ) {
      // The stored string may or may not end in a terminator; never trust
      // it to.
      std::size_t length = dataSize / sizeof(wchar_t);
      const auto* text = reinterpret_cast<const wchar_t*>(data.data());
      // Ten bytes holding "COM1" and its terminator make five units, trimmed to four.
      while (length > 0 && text[length - 1] == L'\0') {
        --length;
      }
      value.text = ToUtf8(text, length);
    }
    read.values.push_back(std::move(value));
    ++index;
  }
  return read;
}

}  // namespace platform::win32
