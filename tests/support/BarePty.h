// A pseudo-terminal of a test's own, its master held open while it lives:
// a tty to point a port's link at, registered nowhere.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

namespace test_support {

class BarePty {
 public:
  BarePty() : master_(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC)) {
    std::array<char, 128> name{};
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0 ||
        ::ptsname_r(master_, name.data(), name.size()) != 0) {
      ADD_FAILURE() << "pty: " << std::strerror(errno);
      return;
    }
    slave_ = name.data();
  }
  BarePty(const BarePty&) = delete;
  BarePty& operator=(const BarePty&) = delete;
  ~BarePty() {
    if (master_ >= 0) {
      ::close(master_);
    }
  }
  // The slave's path, /dev/pts/N.
  const std::string& slave() const { return slave_; }

 private:
  int master_ = -1;
  std::string slave_;
};

}  // namespace test_support
