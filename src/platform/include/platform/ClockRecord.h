// The record of the clock's settings: one CSV file that every real setting,
// and every run that failed to make one, appends a line to, so that a person
// can read how far the PC drifts between starts.
//
// Linux: $STATE_DIRECTORY/clock.csv where systemd gives the run a state
// folder (the unit's StateDirectory=), else /var/lib/tolvane/clock.csv for
// root, else $XDG_STATE_HOME/tolvane/clock.csv (~/.local/state/...).
// Windows: %ProgramData%\Tolvane\clock.csv, whose folder the installer makes
// writable by administrators only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace platform {

// The record's size limit: past it the older half of its lines goes.
inline constexpr std::uintmax_t kClockRecordLimit = 1024 * 1024;

// Where this user's runs keep the record; empty where no place can be told
// (no home for a user's own state).
std::filesystem::path ClockRecordPath();
// A path as a message says it, in UTF-8 (Windows' narrow paths would not
// hold every name).
std::string PathText(const std::filesystem::path& path);

// Appends `line` (without its line feed) to `file`, after `header` when the
// file is new or empty, making the file's folder where it is missing. A file
// that the line would take past `limit` bytes first keeps its header and the
// newer half of its lines, through a file beside it renamed over it. Empty
// on success, else one line why, naming the file.
std::string AppendToRecord(const std::filesystem::path& file, std::string_view header,
                           std::string_view line, std::uintmax_t limit = kClockRecordLimit);

#ifndef _WIN32
// systemd's state folder for the run (StateDirectory=).
inline constexpr char kStateDirectoryVariable[] = "STATE_DIRECTORY";
#endif

}  // namespace platform
