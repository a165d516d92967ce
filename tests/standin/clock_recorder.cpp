// Preloaded into the real systemd-timedated that the clock's tests start:
// its clock_settime records what it was asked and sets nothing. The tests
// start the service without CAP_SYS_TIME as well (setpriv drops sys_time).
//
//   LD_PRELOAD=libclock_recorder.so TOLVANE_CLOCK_RECORD=FILE systemd-timedated
//
// For CLOCK_REALTIME it appends "<asked_ns> <real_ns>" to FILE: the instant
// asked for and the real time at that moment, both nanoseconds since 1970,
// and answers 0. Every other clock, and a record that cannot be written,
// fails with EPERM. The real time is read with the system call itself, so
// that no other preloaded clock (faketime) can bend it.
#include <fcntl.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace {

long long Nanoseconds(const timespec& t) {
  return static_cast<long long>(t.tv_sec) * 1'000'000'000LL + t.tv_nsec;
}

bool Record(const timespec& asked) {
  timespec real{};
  if (::syscall(SYS_clock_gettime, CLOCK_REALTIME, &real) != 0) {
    return false;
  }
  const char* path = std::getenv("TOLVANE_CLOCK_RECORD");
  if (path == nullptr || *path == '\0') {
    return false;
  }
  char line[64];
  const int length =
      std::snprintf(line, sizeof line, "%lld %lld\n", Nanoseconds(asked), Nanoseconds(real));
  const int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    return false;
  }
  // One write: a reader sees the whole line or none of it.
  const bool written = ::write(fd, line, static_cast<std::size_t>(length)) == length;
  ::close(fd);
  return written;
}

}  // namespace

extern "C" int clock_settime(clockid_t clock, const timespec* instant) noexcept {
  if (clock != CLOCK_REALTIME || !Record(*instant)) {
    errno = EPERM;
    return -1;
  }
  return 0;
}
