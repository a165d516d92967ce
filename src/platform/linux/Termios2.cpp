// Only the kernel's terminal header here: <termios.h> must not be included.
#include "linux/Termios2.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <cstring>

namespace platform::linux_os {

// Other units see only the 64 opaque bytes, and the copies below move a whole termios2 through
// them, so a kernel struct that outgrew them must stop the build.
static_assert(sizeof(termios2) <= sizeof(KernelTermios::bytes));

bool GetKernelTermios(int fd, KernelTermios& out) {
  termios2 t{};
  if (ioctl(fd, TCGETS2, &t) != 0) {
    return false;
  }
  std::memcpy(out.bytes, &t, sizeof t);
  return true;
}

bool SetKernelTermios(int fd, const KernelTermios& in) {
  termios2 t{};
  std::memcpy(&t, in.bytes, sizeof t);
  return ioctl(fd, TCSETS2, &t) == 0;
}

unsigned ReadRate(int fd) {
  termios2 t{};
  if (ioctl(fd, TCGETS2, &t) != 0) {
    return 0;
  }
  return t.c_ospeed;
}

bool SetFlagsWithRate(int fd, unsigned iflag, unsigned oflag, unsigned cflag, unsigned lflag,
                      const unsigned char* cc, std::size_t ccCount, unsigned rate) {
  termios2 t{};
  // Starts from the tty's present settings, so that what the arguments don't cover, such as the
  // line discipline, is written back unchanged.
  if (ioctl(fd, TCGETS2, &t) != 0) {
    return false;
  }
  t.c_iflag = iflag;
  t.c_oflag = oflag;
  t.c_lflag = lflag;
  // Input speed bits left at zero mean "same as output".
  t.c_cflag = (cflag & ~static_cast<unsigned>(CBAUD | (CBAUD << IBSHIFT))) | BOTHER;
  // The kernel's array bounds the copy: a longer caller's array is cut, and after a shorter one
  // the remaining characters stay as read.
  std::memcpy(t.c_cc, cc, ccCount < sizeof t.c_cc ? ccCount : sizeof t.c_cc);
  t.c_ispeed = rate;
  t.c_ospeed = rate;
  return ioctl(fd, TCSETS2, &t) == 0;
}

}  // namespace platform::linux_os
