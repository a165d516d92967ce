// The settings file. It is small and written rarely (by --calibrate), so it
// is read whole and written whole: a new file beside it, flushed to disk and
// renamed over the old one, so that a power cut leaves either the old file
// or the new one, never a mix.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "linux/PrivateDirectory.h"
#include "platform/Settings.h"

namespace platform {

namespace {

constexpr char kDefaultPath[] = "/etc/tolvane.conf";
constexpr std::string_view kBlanks = " \t\r";  // \r: a file edited on Windows

std::string_view Trim(std::string_view text) {
  const std::size_t first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) {
    return {};
  }
  return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool IsName(std::string_view name) {
  if (name.empty() || !IsLetter(name[0])) {
    return false;
  }
  for (const char c : name) {
    if (!IsLetter(c) && !IsDigit(c)) {
      return false;
    }
  }
  return true;
}

// The file as it is: its lines, for a rewrite that keeps them, and what
// they say.
struct SettingsFile {
  std::vector<std::string> lines;   // without their line feeds
  std::vector<std::size_t> lineOf;  // the line of each of read.settings
  SettingsRead read;
};

// Takes line `i` into `file.read` if it is a setting; what is wrong with it,
// or nothing.
std::string TakeLine(SettingsFile& file, std::size_t i) {
  const std::string_view line = Trim(file.lines[i]);
  if (line.empty() || line[0] == '#') {
    return {};
  }
  const std::size_t equals = line.find('=');
  if (equals == std::string_view::npos) {
    return "not Name=value";
  }
  std::string name(Trim(line.substr(0, equals)));
  if (!IsName(name)) {
    return '"' + name + "\" is not a name (a letter, then letters and digits)";
  }
  for (std::size_t j = 0; j < file.read.settings.size(); ++j) {
    if (file.read.settings[j].name == name) {
      return name + " is given twice (first on line " + std::to_string(file.lineOf[j] + 1) + ")";
    }
  }
  file.read.settings.push_back({std::move(name), std::string(Trim(line.substr(equals + 1)))});
  file.lineOf.push_back(i);
  return {};
}

void Parse(const std::string& path, const std::string& text, SettingsFile& file) {
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    file.lines.emplace_back(text, start, end - start);
    start = end + 1;
  }
  for (std::size_t i = 0; i < file.lines.size(); ++i) {
    const std::string wrong = TakeLine(file, i);
    if (!wrong.empty()) {
      file.read.error = path + ", line " + std::to_string(i + 1) + ": ";
      file.read.error += wrong;
      file.read.settings.clear();
      return;
    }
  }
}

SettingsFile Read(const std::string& path) {
  SettingsFile file;
  const auto fail = [&](const char* why) {
    file.read.error = "cannot read " + path + ": " + why;
    return file;
  };
  // O_NONBLOCK: a FIFO put in the file's place must not hang the program.
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) {
    // ENOTDIR: a path through a file, where no settings file can be.
    if (errno == ENOENT || errno == ENOTDIR) {
      return file;
    }
    return fail(std::strerror(errno));
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) {
    return fail(std::strerror(errno));
  }
  if (!S_ISREG(info.st_mode)) {
    return fail("not a regular file");
  }
  std::string text;
  char chunk[4096];
  for (;;) {
    const ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
    if (n > 0) {
      text.append(chunk, static_cast<std::size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      return fail(std::strerror(errno));
    }
  }
  Parse(path, text, file);
  return file;
}

// Writes all of `text`; 0 or an errno value.
int WriteAll(int fd, const std::string& text) {
  for (std::size_t done = 0; done < text.size();) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return errno;
    }
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

// `text` as the whole of the file at `path`; empty, or why not.
std::string Replace(const std::string& path, const std::string& text) {
  const std::filesystem::path file(path);
  std::string dirPath = file.parent_path().string();
  if (dirPath.empty()) {
    dirPath = ".";
  }
  const std::string fileName = file.filename().string();
  const std::string suffix = "." + std::to_string(::getpid()) + ".tmp";
  const std::string tempName = fileName + suffix;
  const auto fail = [&](const std::string& why) { return "cannot write " + path + ": " + why; };

  // The directory held open: the temporary file and the rename are sure to
  // be in the same one, whatever happens to its path meanwhile.
  const UniqueFd dir(::open(dirPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) {
    return fail(std::strerror(errno));
  }
  // O_EXCL | O_NOFOLLOW: anything already at the temporary name, a leftover
  // or a symbolic link planted to make us write elsewhere, fails the
  // creation instead of being written through. It is not ours to remove.
  const UniqueFd temp(::openat(dir.get(), tempName.c_str(),
                               O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (temp.get() < 0) {
    const int error = errno;
    return fail(error == EEXIST ? path + suffix + ": " + std::strerror(error)
                                : std::strerror(error));
  }
  int error = 0;
  // Readable by everyone whatever the umask: the program reads it as the
  // user who runs it.
  if (::fchmod(temp.get(), 0644) != 0) {
    error = errno;
  }
  if (error == 0) {
    error = WriteAll(temp.get(), text);
  }
  // On disk before its name is, or a crash could leave an empty file.
  if (error == 0 && ::fsync(temp.get()) != 0) {
    error = errno;
  }
  // A symbolic link at the file's own path is replaced by the rename, not
  // followed: what we write lands at the path that was asked for, and a link
  // there is no reason to write wherever it points.
  if (error == 0 && ::renameat(dir.get(), tempName.c_str(), dir.get(), fileName.c_str()) != 0) {
    error = errno;
  }
  if (error != 0) {
    ::unlinkat(dir.get(), tempName.c_str(), 0);
    return fail(std::strerror(error));
  }
  // The new name on disk too. The file is in place already; a failure here
  // only puts its surviving a power cut in doubt, which nothing could mend.
  ::fsync(dir.get());
  return {};
}

}  // namespace

std::string SettingsPlace() {
  // The environment's say ends where a program runs with more rights than
  // its caller (secure_getenv answers nothing then).
  const char* value = ::secure_getenv(kConfigVariable);
  return value != nullptr && *value != '\0' ? std::string(value) : std::string(kDefaultPath);
}

SettingsRead ReadSettings() { return Read(SettingsPlace()).read; }

std::string StoreSetting(std::string_view name, std::string_view value) {
  const std::string path = SettingsPlace();
  if (!IsName(name)) {
    return "cannot store \"" + std::string(name) + "\" in " + path +
           ": not a name (a letter, then letters and digits)";
  }
  // What the file could not give back as it was given.
  if (value.find_first_of(std::string_view("\n\0", 2)) != std::string_view::npos ||
      Trim(value) != value) {
    return "cannot store " + std::string(name) + " in " + path +
           ": a value with a line break or blanks at its ends";
  }
  SettingsFile file = Read(path);
  if (!file.read.error.empty()) {
    return file.read.error;
  }
  const std::string line = std::string(name) + "=" + std::string(value);
  std::size_t i = 0;
  while (i < file.read.settings.size() && file.read.settings[i].name != name) {
    ++i;
  }
  if (i < file.read.settings.size()) {
    file.lines[file.lineOf[i]] = line;
  } else {
    file.lines.push_back(line);
  }
  std::string text;
  for (const std::string& kept : file.lines) {
    text += kept;
    text += '\n';
  }
  return Replace(path, text);
}

}  // namespace platform
