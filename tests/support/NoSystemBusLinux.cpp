// Every test program, and every program it starts, finds no system bus but
// one a test set up itself (PrivateBus). Giving up CAP_SYS_TIME is not
// enough on these machines, where tests run as root: systemd-timedated sets
// the clock for a root caller without asking anyone, whatever capabilities
// the caller holds. The stand-in services are given their bus and do not
// link this.
#include <cstdio>
#include <cstdlib>

#include "ClockCapability.h"

namespace {

// Before main, like the capability drop.
const bool redirected = [] {
  if (::setenv("DBUS_SYSTEM_BUS_ADDRESS", test_support::kNoSystemBus, 1) != 0) {
    std::fputs("tests: cannot turn away from the system bus; not running\n", stderr);
    std::_Exit(1);
  }
  return true;
}();

}  // namespace
