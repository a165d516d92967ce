// Every test program gives up the right to set the machine's clock before
// anything else runs, for itself and for every program it starts: these
// machines run the tests as root, and a test that reached a real clock
// setter by mistake must fail, not move the clock.
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace {

bool DropClockCapability() {
  // The bounding set, so that no program started from here regains it;
  // needs CAP_SETPCAP, which an ordinary user lacks and does not need.
  ::prctl(PR_CAPBSET_DROP, CAP_SYS_TIME, 0, 0, 0);
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  if (::syscall(SYS_capget, &header, data) != 0) {
    return false;
  }
  const auto bit = 1U << (CAP_SYS_TIME % 32);
  auto& word = data[CAP_SYS_TIME / 32];
  word.effective &= ~bit;
  word.permitted &= ~bit;
  word.inheritable &= ~bit;
  return ::syscall(SYS_capset, &header, data) == 0;
}

// Before main, while the process has one thread: capabilities are per thread.
const bool dropped = [] {
  if (!DropClockCapability()) {
    std::fputs("tests: cannot give up CAP_SYS_TIME; not running\n", stderr);
    std::_Exit(1);
  }
  return true;
}();

}  // namespace
