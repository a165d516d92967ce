// The virtual ports directory as its writer, the simulators, opens and
// checks it: by the very rule and owner check the port map reads it with
// (SerialPortMapLinux.cpp), so that what the writer accepts the map lists.
#pragma once

#include <sys/stat.h>

#include <string>

#include "linux/PrivateDirectory.h"

namespace platform {

// That directory opened as the map opens it, by the rule of
// linux/PrivateDirectory.h: the directories of the user's own are
// TOLVANE_PORTS_DIR itself, or tolvane/ports and $XDG_RUNTIME_DIR itself, or
// /tmp/tolvane-<uid>/ports and /tmp/tolvane-<uid>. With `create`, missing
// directories are made (the simulators' writer does). None (-1) with
// `error` set when it is missing or not to be trusted.
UniqueFd OpenVirtualPortsDirectory(bool create, std::string& error);

// Whether a virtual port's tty (`tty`: its link's target, stat followed) is
// one the map lists for the user who runs this program: theirs, or root's (a
// real device's node). A pty of anyone else's is most likely the number of a
// simulator killed outright, handed on to whoever opened a pty next: what
// they send must not set our clock. The simulators' registration takes a
// link to such a tty as stale, by this same rule.
bool IsUsersTty(const struct stat& tty);

}  // namespace platform
