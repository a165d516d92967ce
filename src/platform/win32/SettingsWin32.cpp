// The settings in the registry: the text values of
// HKEY_LOCAL_MACHINE\SOFTWARE\Tolvane, as an administrator (the installer,
// or the program run as one) stored them. The program is 64-bit, so this is
// the key of the registry's native view.

#include <climits>
#include <string>
#include <string_view>

#include "Registry.h"
#include "platform/Settings.h"
#include "platform/win32.h"

namespace platform {

namespace {

constexpr wchar_t kKey[] = L"SOFTWARE\\Tolvane";
constexpr char kPlace[] = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Tolvane";

// False for bytes that are not UTF-8, which have no UTF-16 of their own.
bool FromUtf8(std::string_view text, std::wstring& wide) {
  wide.clear();
  if (text.empty()) {
    return true;
  }
  if (text.size() > INT_MAX) {
    return false;
  }
  const int size = static_cast<int>(text.size());
  const int length =
      ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, nullptr, 0);
  if (length <= 0) {
    return false;
  }
  wide.resize(static_cast<std::size_t>(length));
  return ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, wide.data(),
                               length) == length;
}

// As the clock's messages: the call and its error number.
std::string Failed(const char* call, LSTATUS status) {
  return std::string(call) + " failed with error " + std::to_string(status) +
         (status == ERROR_ACCESS_DENIED ? " (run as administrator)" : "");
}

}  // namespace

std::string SettingsPlace() { return kPlace; }

SettingsRead ReadSettings() {
  SettingsRead read;
  HKEY key = nullptr;
  LSTATUS status = ::RegOpenKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, KEY_READ, &key);
  if (status == ERROR_FILE_NOT_FOUND) {
    return read;  // never stored: no settings
  }
  if (status != ERROR_SUCCESS) {
    read.error = "cannot read " + std::string(kPlace) + ": " + Failed("RegOpenKeyExW", status);
    return read;
  }
  const win32::RegistryValues values = win32::ReadRegistryValues(key);
  if (values.failed != nullptr) {
    read.error = "cannot read " + std::string(kPlace) + ": " + Failed(values.failed, values.status);
  }
  for (const win32::RegistryValue& value : values.values) {
    if (value.type != REG_SZ) {
      read.error = std::string(kPlace) + "\\" + value.name + " is not text (REG_SZ)";
      break;
    }
    read.settings.push_back({value.name, value.text});
  }
  ::RegCloseKey(key);
  if (!read.error.empty()) {
    read.settings.clear();
  }
  return read;
}

std::string StoreSetting(std::string_view name, std::string_view value) {
  const std::string place = std::string(kPlace) + "\\" + std::string(name);
  std::wstring wideName;
  std::wstring wideValue;
  if (!FromUtf8(name, wideName) || !FromUtf8(value, wideValue)) {
    return "cannot write " + place + ": not UTF-8 text";
  }
  HKEY key = nullptr;
  LSTATUS status = ::RegCreateKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                     KEY_SET_VALUE, nullptr, &key, nullptr);
  if (status != ERROR_SUCCESS) {
    return "cannot write " + std::string(kPlace) + ": " + Failed("RegCreateKeyExW", status);
  }
  // With its terminator, as RegSetValueEx asks of a REG_SZ.
  status = ::RegSetValueExW(key, wideName.c_str(), 0, REG_SZ,
                            reinterpret_cast<const BYTE*>(wideValue.c_str()),
                            static_cast<DWORD>((wideValue.size() + 1) * sizeof(wchar_t)));
  ::RegCloseKey(key);
  if (status != ERROR_SUCCESS) {
    return "cannot write " + place + ": " + Failed("RegSetValueExW", status);
  }
  return {};
}

}  // namespace platform
