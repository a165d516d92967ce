// The folder that pictures of the window go to (--screenshots, and
// tolvane-screenshot): opened once, then each picture written into it
// without following a link. The program may run as root, and a link planted
// under a picture's name would have it write wherever the link points; a
// folder that others may write in is where such links get planted, so it is
// refused.
#pragma once

#include <QBuffer>
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QString>
#include <string>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "linux/PrivateDirectory.h"
#endif

class PictureFolder {
 public:
  // Opens the folder at `path`, made first (with the folders above it) when
  // it is not there.
  explicit PictureFolder(const QString& path);

  // Why the pictures cannot go there, one line without the program's name;
  // empty when they can.
  const std::string& problem() const { return problem_; }

  // Picture `name`'s path, for messages.
  QString PathOf(const QString& name) const { return QDir(path_).filePath(name); }

  // `image` as PNG file `name`, in place of whatever that name held.
  bool Save(const QImage& image, const QString& name) const;

 private:
  QString path_;
  std::string problem_;
#ifndef _WIN32
  platform::UniqueFd dir_;
#endif
};

#ifdef _WIN32

// Windows keeps no such modes (its folders carry access lists), and the
// folder is used as given.
inline PictureFolder::PictureFolder(const QString& path) : path_(path) {
  if (!QDir().mkpath(path)) {
    problem_ = "cannot make " + path.toLocal8Bit().toStdString();
  }
}

inline bool PictureFolder::Save(const QImage& image, const QString& name) const {
  return image.save(PathOf(name), "PNG");
}

#else

inline PictureFolder::PictureFolder(const QString& path) : path_(path) {
  std::string local = QFile::encodeName(path).toStdString();
  // A slash at the end would have the kernel follow a link there.
  while (local.size() > 1 && local.back() == '/') {
    local.pop_back();
  }
  const std::string refusing = "refusing to save pictures in " + local + ": ";
  // The folder's own name is never followed: a link in a shared folder
  // (/tmp/pictures) may lead into any folder of ours.
  constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  dir_ = platform::UniqueFd(::open(local.c_str(), kFlags));
  if (dir_.get() < 0 && errno == ENOENT) {
    const std::filesystem::path above = std::filesystem::path(local).parent_path();
    std::error_code error;
    if (!above.empty() && !std::filesystem::create_directories(above, error) && error) {
      problem_ = "cannot make " + above.string() + ": " + error.message();
      return;
    }
    // 0755 whatever the umask leaves open (002 on many desktops): a folder
    // we make is one we accept.
    if (::mkdir(local.c_str(), 0755) != 0 && errno != EEXIST) {
      problem_ = "cannot make " + local + ": " + std::strerror(errno);
      return;
    }
    dir_ = platform::UniqueFd(::open(local.c_str(), kFlags));
  }
  if (dir_.get() < 0) {
    const int error = errno;
    struct stat info {};
    // A link there fails as ELOOP or, with O_DIRECTORY, as ENOTDIR.
    if ((error == ELOOP || error == ENOTDIR) && ::lstat(local.c_str(), &info) == 0 &&
        S_ISLNK(info.st_mode)) {
      problem_ = refusing + "it is a symbolic link (name the folder it leads to)";
    } else {
      problem_ = "cannot save pictures in " + local + ": " + std::strerror(error);
    }
    return;
  }
  struct stat info {};
  if (::fstat(dir_.get(), &info) != 0) {
    problem_ = "cannot save pictures in " + local + ": " + std::strerror(errno);
  } else if (info.st_uid != ::geteuid()) {
    problem_ = refusing + "it belongs to someone else";
  } else if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    // Sticky or not: the sticky bit keeps others from replacing a picture,
    // not from planting a link before it is there.
    problem_ = refusing + "group or others may write in it (chmod go-w " + local + ")";
  }
  if (!problem_.empty()) {
    dir_ = platform::UniqueFd();
  }
}

inline bool PictureFolder::Save(const QImage& image, const QString& name) const {
  QByteArray png;
  QBuffer buffer(&png);
  if (dir_.get() < 0 || !buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG")) {
    return false;
  }
  const std::string file = QFile::encodeName(name).toStdString();
  const std::string temp = file + "." + std::to_string(::getpid()) + ".tmp";
  // O_EXCL | O_NOFOLLOW: anything already at the temporary name fails the
  // creation instead of being written through. No fsync: the window's thread
  // does this, and a picture is not worth holding it up.
  const int fd = ::openat(dir_.get(), temp.c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    return false;
  }
  bool written = true;
  for (qsizetype done = 0; written && done < png.size();) {
    const ssize_t n =
        ::write(fd, png.constData() + done, static_cast<std::size_t>(png.size() - done));
    written = n > 0 || (n < 0 && errno == EINTR);
    done += n > 0 ? n : 0;
  }
  written = ::close(fd) == 0 && written;
  // The rename replaces a link at the picture's name, never its target.
  if (!written || ::renameat(dir_.get(), temp.c_str(), dir_.get(), file.c_str()) != 0) {
    ::unlinkat(dir_.get(), temp.c_str(), 0);
    return false;
  }
  return true;
}

#endif
