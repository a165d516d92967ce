#!/bin/sh
# Starts the real polkitd in a world of the test's own. Run as
#   unshare --mount --propagation private -- /bin/sh polkit-scene.sh SCENE SOCKET
# In this mount namespace alone: the rules folders hold SCENE/rules and
# nothing else, /etc/passwd and /etc/group are SCENE's copies with the test's
# users, logind's state in /run/systemd is SCENE/systemd, and the system bus
# at its usual place is the test's private one (SOCKET). polkitd runs as its
# own user, which could not reach SOCKET inside the test's sandbox.
set -eu
scene=$1
socket=$2

# The machine's own files are never covered: only in a namespace of our own.
if [ "$(readlink /proc/self/ns/mnt)" = "$(readlink "/proc/$PPID/ns/mnt")" ]; then
  echo "polkit-scene.sh: not in a mount namespace of its own" >&2
  exit 1
fi

mount -t tmpfs -o mode=0755 tolvane-run /run
mkdir /run/dbus /run/systemd
: >/run/dbus/system_bus_socket
mount --bind "$socket" /run/dbus/system_bus_socket
mount --bind "$scene/systemd" /run/systemd
mount --bind "$scene/passwd" /etc/passwd
mount --bind "$scene/group" /etc/group
mount --bind "$scene/rules" /etc/polkit-1/rules.d
mount --bind "$scene/no-rules" /usr/share/polkit-1/rules.d

exec setpriv --bounding-set=-sys_time --inh-caps=-sys_time -- \
  env DBUS_SYSTEM_BUS_ADDRESS=unix:path=/run/dbus/system_bus_socket /usr/lib/polkit-1/polkitd
