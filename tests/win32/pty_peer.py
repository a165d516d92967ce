#!/usr/bin/env python3
"""The device end of a pseudo-terminal for the Windows smoke test.

pty_peer.py --link PATH --expect HEX --reply HEX -- COMMAND...

Makes a raw pty pair, points the symbolic link PATH at the slave (Wine's
dosdevices/comN), runs COMMAND, and plays the device: it waits for the
expected bytes, checks them, answers with the reply bytes and keeps the line
open until COMMAND ends. Exit 0 only when the device saw exactly the expected
bytes, COMMAND exited 0, and COMMAND printed the reply in hex.
"""

import argparse
import os
import select
import subprocess
import sys
import tempfile
import time
import tty


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--link", required=True)
    parser.add_argument("--expect", required=True)
    parser.add_argument("--reply", required=True)
    parser.add_argument("--timeout", type=float, default=120.0)
    parser.add_argument("command", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    command = args.command[1:] if args.command[:1] == ["--"] else args.command
    expect = bytes.fromhex(args.expect)
    reply = bytes.fromhex(args.reply)

    master, slave = os.openpty()
    # Raw both ways, so no byte is translated or swallowed by the line
    # discipline before the program under test sets the line up itself.
    tty.setraw(slave)
    slave_path = os.ttyname(slave)
    if os.path.lexists(args.link):
        os.unlink(args.link)
    os.symlink(slave_path, args.link)
    # Our own slave descriptor stays open, so that the master never sees a
    # hang-up between the program's open and close.

    # Output to a file, not a pipe: Wine's server may inherit the pipe and
    # keep it open long after the program has ended.
    with tempfile.TemporaryFile() as output_file:
        child = subprocess.Popen(command, stdout=output_file)
        deadline = time.monotonic() + args.timeout
        received = b""
        answered = False
        failure = None
        while child.poll() is None:
            left = deadline - time.monotonic()
            if left <= 0:
                failure = "timed out after %.0f s" % args.timeout
                child.kill()
                break
            readable, _, _ = select.select([master], [], [], min(left, 0.2))
            if not readable:
                continue
            received += os.read(master, 64)
            if not answered and len(received) >= len(expect):
                if received[: len(expect)] != expect:
                    failure = "device got %s, expected %s" % (received.hex(" "), expect.hex(" "))
                    child.kill()
                    break
                os.write(master, reply)
                answered = True
        child.wait()
        output_file.seek(0)
        output = output_file.read().decode("utf-8", "replace")
    sys.stdout.write(output)
    os.unlink(args.link)

    if failure is None and received != expect:
        failure = "device got %s, expected %s" % (received.hex(" ") or "nothing", expect.hex(" "))
    if failure is None and child.returncode != 0:
        failure = "program exited with %d" % child.returncode
    if failure is None and reply.hex(" ").upper() not in output:
        failure = "program did not print the reply %s" % reply.hex(" ").upper()
    if failure is not None:
        print("pty_peer: " + failure, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
