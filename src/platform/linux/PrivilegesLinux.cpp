/*
 * Reads the kernel's exec-time verdict on raised privileges.
 */
#include "platform/Privileges.h"

#include <sys/auxv.h>

namespace platform {

// A missing AT_SECURE entry also gives 0, hence false.
bool RunsWithRaisedPrivileges() { return ::getauxval(AT_SECURE) != 0; }

}  // namespace platform
