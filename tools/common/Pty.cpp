#include "tools/Pty.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstring>

namespace tools {

namespace {

std::string Failure(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// Raw, 8N1 at 9600: the line as the program expects to find it before it
// sets its own settings.
bool MakeRaw(int fd) {
  termios tio{};
  if (::tcgetattr(fd, &tio) != 0) {
    return false;
  }
  ::cfmakeraw(&tio);
  tio.c_cflag |= CLOCAL | CREAD;
  ::cfsetispeed(&tio, B9600);
  ::cfsetospeed(&tio, B9600);
  return ::tcsetattr(fd, TCSANOW, &tio) == 0;
}

}  // namespace

std::unique_ptr<Pty> Pty::Open(std::string& error) {
  std::unique_ptr<Pty> pty(new Pty());
  pty->master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (pty->master_ < 0) {
    error = Failure("posix_openpt");
    return nullptr;
  }
  if (::grantpt(pty->master_) != 0 || ::unlockpt(pty->master_) != 0) {
    error = Failure("grantpt/unlockpt");
    return nullptr;
  }
  std::array<char, PATH_MAX> name{};
  if (::ptsname_r(pty->master_, name.data(), name.size()) != 0) {
    error = Failure("ptsname_r");
    return nullptr;
  }
  pty->slavePath_ = name.data();
  if (::fcntl(pty->master_, F_SETFL, ::fcntl(pty->master_, F_GETFL) | O_NONBLOCK) != 0) {
    error = Failure("fcntl O_NONBLOCK");
    return nullptr;
  }
  // Opening and closing the slave once also marks it as closed on the
  // master side; before the first open the master could not tell.
  const int slave = ::open(pty->slavePath_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (slave < 0) {
    error = Failure(("open " + pty->slavePath_).c_str());
    return nullptr;
  }
  const bool raw = MakeRaw(slave);
  const int rawErrno = errno;
  ::close(slave);
  if (!raw) {
    errno = rawErrno;
    error = Failure("tcsetattr raw");
    return nullptr;
  }
  pty->watch_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (pty->watch_ >= 0 && ::inotify_add_watch(pty->watch_, pty->slavePath_.c_str(), IN_OPEN) < 0) {
    ::close(pty->watch_);
    pty->watch_ = -1;
  }
  // Our own open above came before the watch, so it is not in it.
  return pty;
}

Pty::~Pty() {
  Close();
  if (watch_ >= 0) {
    ::close(watch_);
  }
}

Pty::LineState Pty::State() const {
  if (master_ < 0) {
    return {};
  }
  // The master reports a hang-up while the slave has no opener, and still
  // POLLIN for what the last opener wrote before it closed.
  pollfd fd{master_, POLLIN, 0};
  if (::poll(&fd, 1, 0) < 0) {
    return {};
  }
  return {(fd.revents & POLLHUP) == 0, (fd.revents & POLLIN) != 0};
}

void Pty::ClearOpenWatch() const {
  if (watch_ < 0) {
    return;
  }
  alignas(inotify_event) std::array<char, 4096> events{};
  while (::read(watch_, events.data(), events.size()) > 0) {
  }
}

Pty::WriteResult Pty::Write(std::string_view bytes) const {
  WriteResult result;
  while (result.written < bytes.size() && HasOpener()) {
    const ssize_t n =
        ::write(master_, bytes.data() + result.written, bytes.size() - result.written);
    if (n > 0) {
      result.written += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      // EAGAIN: the opener does not read; EIO: it has just gone away.
      result.full = n < 0 && errno == EAGAIN;
      break;
    }
  }
  return result;
}

bool Pty::Read(std::string& out) const {
  if (master_ < 0) {
    return false;
  }
  std::array<char, 4096> buffer{};
  bool got = false;
  for (;;) {
    const ssize_t n = ::read(master_, buffer.data(), buffer.size());
    if (n > 0) {
      out.append(buffer.data(), static_cast<std::size_t>(n));
      got = true;
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return got;  // EAGAIN: all read; EIO: no opener and nothing left
    }
  }
}

void Pty::Close() {
  if (master_ >= 0) {
    ::close(master_);
    master_ = -1;
  }
}

}  // namespace tools
