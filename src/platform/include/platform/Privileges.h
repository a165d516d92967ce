// Whether the process was started with more rights than the user who
// started it.
#pragma once

namespace platform {

// Linux: setuid, setgid or file capabilities (the kernel's AT_SECURE). The
// clock is set through the system's time service and its authorisation
// instead, so a program carrying such rights is a mistake or an attack.
// Windows: never (the manifest asks for the invoker's rights).
bool RunsWithRaisedPrivileges();

}  // namespace platform
