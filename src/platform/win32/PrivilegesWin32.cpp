/*
 * Answers false on Windows without asking about the process's rights.
 */
#include "platform/Privileges.h"

namespace platform {

bool RunsWithRaisedPrivileges() { return false; }

}  // namespace platform
