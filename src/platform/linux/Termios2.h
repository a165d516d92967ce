// Rates beyond the B constants (termios2 with BOTHER). Its kernel header
// clashes with <termios.h>, so it lives in a translation unit of its own and
// this header names neither.
#pragma once

#include <cstddef>

namespace platform::linux_os {

// A whole kernel termios2, speeds included, kept opaque.
struct KernelTermios {
  alignas(8) unsigned char bytes[64];
};

// TCGETS2 / TCSETS2; false with errno set on failure.
bool GetKernelTermios(int fd, KernelTermios& out);
bool SetKernelTermios(int fd, const KernelTermios& in);

// The output rate the tty runs at in bits per second, 0 when it cannot be read.
unsigned ReadRate(int fd);

// Applies the termios flags and the first `ccCount` control characters (glibc's
// c_cc indices match the kernel's) together with `rate` as BOTHER, in one call.
bool SetFlagsWithRate(int fd, unsigned iflag, unsigned oflag, unsigned cflag, unsigned lflag,
                      const unsigned char* cc, std::size_t ccCount, unsigned rate);

}  // namespace platform::linux_os
