#!/usr/bin/env python3
"""The device end of the serial contract under Wine.

contract_peer.py --link PATH -- COMMAND...

Plays the device on a raw pseudo-terminal whose slave PATH (Wine's
dosdevices/comN) points at, and takes orders from the test program over a
TCP connection on loopback: the port goes to COMMAND in the environment
variable TOLVANE_CONTRACT_PEER. One order a line, one answer a line:

  RESET          a fresh pty pair behind PATH           -> OK
  SEND <hex>     the device sends these bytes          -> OK
  RECV <n> <ms>  what reached the device, up to n bytes -> DATA <hex>
  HANGUP         the device goes away                   -> OK

Exit status: COMMAND's.
"""

import argparse
import os
import select
import socket
import subprocess
import sys
import threading
import time
import tty


class Device:
    def __init__(self, link):
        self.link = link
        self.master = None
        self.slave = None
        self.reset()

    def close(self):
        for fd in (self.master, self.slave):
            if fd is not None:
                os.close(fd)
        self.master = self.slave = None

    def reset(self):
        self.close()
        self.master, self.slave = os.openpty()
        # Raw both ways: no byte translated or swallowed before the port sets
        # the line up itself. Our slave stays open so that the master never
        # sees a hang-up between the program's opens.
        tty.setraw(self.slave)
        os.set_blocking(self.master, False)
        if os.path.lexists(self.link):
            os.unlink(self.link)
        os.symlink(os.ttyname(self.slave), self.link)

    def send(self, data):
        while data:
            select.select([], [self.master], [], 5)
            data = data[os.write(self.master, data):]

    def receive(self, count, patience):
        deadline = time.monotonic() + patience
        got = b""
        while len(got) < count:
            left = deadline - time.monotonic()
            if left <= 0:
                break
            readable, _, _ = select.select([self.master], [], [], left)
            if not readable:
                break
            try:
                got += os.read(self.master, count - len(got))
            except OSError:
                break
        return got

    def hang_up(self):
        self.close()


def serve(connection, device):
    with connection, connection.makefile("rwb", buffering=0) as stream:
        for line in stream:
            words = line.decode().split()
            if not words:
                continue
            if words[0] == "RESET":
                device.reset()
                answer = "OK"
            elif words[0] == "SEND":
                device.send(bytes.fromhex(words[1]) if len(words) > 1 else b"")
                answer = "OK"
            elif words[0] == "RECV":
                answer = "DATA " + device.receive(int(words[1]), int(words[2]) / 1000).hex()
            elif words[0] == "HANGUP":
                device.hang_up()
                answer = "OK"
            else:
                answer = "ERROR unknown order " + words[0]
            stream.write((answer + "\n").encode())


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--link", required=True)
    parser.add_argument("command", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    command = args.command[1:] if args.command[:1] == ["--"] else args.command

    device = Device(args.link)
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen()

    def accept():
        while True:
            try:
                connection, _ = listener.accept()
            except OSError:
                return
            serve(connection, device)

    threading.Thread(target=accept, daemon=True).start()
    env = dict(os.environ, TOLVANE_CONTRACT_PEER=str(listener.getsockname()[1]))
    status = subprocess.call(command, env=env)
    listener.close()
    device.close()
    if os.path.lexists(args.link):
        os.unlink(args.link)
    return status


if __name__ == "__main__":
    sys.exit(main())
