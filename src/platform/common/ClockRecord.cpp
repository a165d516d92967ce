// The record is appended to, a line at a time, and rewritten only when it
// reaches its limit: rarely, once in thousands of starts.

#include "platform/ClockRecord.h"

#include <cerrno>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

namespace platform {

// UTF-8 whatever the system's own path encoding; the copy is needed because u8string yields
// char8_t, which does not convert to std::string.
std::string PathText(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return {text.begin(), text.end()};
}

namespace {

std::string Why(const std::string& what, const std::filesystem::path& path, int error) {
  std::string text = what + " " + PathText(path);
  if (error != 0) {
    text += ": " + std::generic_category().message(error);
  }
  return text;
}

// Keeps the first line (the header) and the newer half of the others.
std::string DropOlderHalf(const std::filesystem::path& file, std::uintmax_t limit) {
  std::vector<std::string> lines;
  {
    // Closed before the rename: Windows replaces no file that is open.
    std::ifstream in(file, std::ios::binary);
    if (!in) {
      return Why("cannot read", file, errno);
    }
    for (std::string line; std::getline(in, line);) {
      lines.push_back(std::move(line));
    }
  }
  if (lines.empty()) {
    return {};
  }
  std::uintmax_t kept = 0;
  std::size_t first = lines.size();
  // Walks back from the newest line, counting a newline for each, and stops before the header at
  // index 0. With a limit of 100 and lines of 19 characters, two are kept (40 bytes), as a third
  // would make 60, over the 50 allowed.
  while (first > 1 && kept + lines[first - 1].size() + 1 <= limit / 2) {
    kept += lines[--first].size() + 1;
  }
  // Written beside the record and renamed over it, so a failed write leaves the old record whole.
  std::filesystem::path fresh = file;
  fresh += ".tmp";
  {
    std::ofstream out(fresh, std::ios::binary | std::ios::trunc);
    out << lines.front() << '\n';
    for (std::size_t i = first; i < lines.size(); ++i) {
      out << lines[i] << '\n';
    }
    // Brings write errors out now, before the rename.
    out.flush();
    if (!out) {
      // Saved first, since the removal may change errno.
      const int error = errno;
      std::error_code ignored;
      std::filesystem::remove(fresh, ignored);
      return Why("cannot write", fresh, error);
    }
  }
  std::error_code renamed;
  std::filesystem::rename(fresh, file, renamed);
  if (renamed) {
    std::error_code ignored;
    std::filesystem::remove(fresh, ignored);
    return "cannot replace " + PathText(file) + ": " + renamed.message();
  }
  return {};
}

}  // namespace

// Returns an empty text on success, otherwise the reason for the failure.
std::string AppendToRecord(const std::filesystem::path& file, std::string_view header,
                           std::string_view line, std::uintmax_t limit) {
  if (file.empty()) {
    return "no place for the record of settings (no home folder)";
  }
  std::error_code error;
  // A bare file name has no parent folder to make.
  if (const std::filesystem::path folder = file.parent_path(); !folder.empty()) {
    std::filesystem::create_directories(folder, error);
    if (error) {
      return "cannot make " + PathText(folder) + ": " + error.message();
    }
  }
  std::uintmax_t size = std::filesystem::file_size(file, error);
  if (error) {
    size = 0;  // not there yet
  }
  // The 1 is the newline. At a limit of 1000 and a size of 960, a line of 39 characters still fits
  // and one of 40 makes room first.
  if (size != 0 && size + line.size() + 1 > limit) {
    if (std::string why = DropOlderHalf(file, limit); !why.empty()) {
      return why;
    }
    size = std::filesystem::file_size(file, error);
    if (error) {
      size = 0;
    }
  }
  // Cleared so that an older error is not reported as the reason.
  errno = 0;
  std::ofstream out(file, std::ios::binary | std::ios::app);
  if (!out) {
    return Why("cannot write", file, errno);
  }
  // A new or empty file gets its header before its first line.
  if (size == 0) {
    out << header << '\n';
  }
  out << line << '\n';
  out.flush();
  if (!out) {
    return Why("cannot write", file, errno);
  }
  return {};
}

}  // namespace platform
