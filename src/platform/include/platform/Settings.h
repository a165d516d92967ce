// The program's stored settings, as names and texts: a file on Linux, the
// registry on Windows. Which names the program knows and what their values
// mean is the program's business; this layer only reads and writes them.
//
// Linux: /etc/tolvane.conf, or the file TOLVANE_CONFIG names. Lines of
// Name=value (a name is a letter, then letters and digits; blanks around the
// name, the = and the value do not count), blank lines and lines that start
// with #. A line of any other form, or a name given twice, makes the whole
// file unreadable. Storing rewrites the file whole, through a temporary file
// beside it (<file>.<pid>.tmp) that is renamed over it, so that a reader
// never sees half of it.
//
// Windows: the text (REG_SZ) values of HKEY_LOCAL_MACHINE\SOFTWARE\Tolvane,
// which only an administrator may write.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform {

// One stored setting as the store holds it: its name and its text.
struct StoredSetting {
  std::string name;
  std::string value;  // UTF-8 on Windows; the file's own bytes on Linux
};

struct SettingsRead {
  std::vector<StoredSetting> settings;  // in the store's order; none when `error` is set
  // Non-empty when the store is there but could not be read or is not well
  // formed: one line that names the place.
  std::string error;
};

// Where the settings live, as a person would write it in a message: the
// file's path on Linux, "HKEY_LOCAL_MACHINE\SOFTWARE\Tolvane" on Windows.
std::string SettingsPlace();

// Everything stored. No store at all (no file, no key) is no settings and no
// error.
SettingsRead ReadSettings();

// Stores one setting, replacing it if it is there and keeping every other
// one. Empty on success, else why, in one line that names the place and
// gives the system's own reason ("cannot write /etc/tolvane.conf:
// Permission denied"). A store that cannot be read is not overwritten: the
// read's error is the answer.
std::string StoreSetting(std::string_view name, std::string_view value);

#ifndef _WIN32
// The environment variable that moves the settings file (tests, packaging).
inline constexpr char kConfigVariable[] = "TOLVANE_CONFIG";
#endif

}  // namespace platform
