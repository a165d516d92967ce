// Reading a registry key's values, for the serial-port map and the settings:
// the same enumeration, each value's name and text in UTF-8.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform/win32.h"

namespace platform::win32 {

std::string ToUtf8(const wchar_t* text, std::size_t length);

struct RegistryValue {
  std::string name;
  DWORD type = REG_NONE;
  // For REG_SZ and REG_EXPAND_SZ: the text, up to its terminator, which a
  // value may or may not carry; empty for other types.
  std::string text;
};

struct RegistryValues {
  std::vector<RegistryValue> values;  // in the key's order
  // The call that failed ("RegQueryInfoKeyW", "RegEnumValueW"), or null.
  const char* failed = nullptr;
  LSTATUS status = ERROR_SUCCESS;
  DWORD failedIndex = 0;  // the value RegEnumValueW failed on
};

// Every value of `key`, up to a failure.
RegistryValues ReadRegistryValues(HKEY key);

}  // namespace platform::win32
