#!/usr/bin/env python3
"""The real program's resident memory under a flood of sentences.

Tolvane (offscreen, --dry-run) with Com1 open on a pty registered as a
"Prolific" port; the benchmark writes $GNGGA sentences into the pty as fast
as the program takes them. Each is logged (the log keeps its last four lines)
but none counts, for a receiver without a fix sends quality 0, so the program
never sets the clock and never ends itself after the eighth. Whatever the
program keeps per sentence shows as resident memory (VmRSS) that grows with
the count; a bounded log stays flat once it is warm.

The run has its own ports directory and an empty device tree, so no real port
is seen. Prints Markdown for docs/PERFORMANCE.md; exits 1 when the goal is
missed.

Usage: program_flood.py BUILD_DIR [sentences]   (default 524288)
"""

import fcntl
import os
import signal
import struct
import subprocess
import sys
import tempfile
import termios
import time

# Growth allowed from the warm log to the end of the flood.
GOAL_KB = 4 * 1024
BATCH = 1024  # sentences a write
CHECKPOINT = 65536  # sentences between two readings


def sentence(n):
    """A $GNGGA sentence without a fix (quality 0), its checksum right."""
    second = n % 60
    body = f"GNGGA,0315{second:02d}.00,,,,,0,00,99.99,,,,,,"
    checksum = 0
    for c in body.encode():
        checksum ^= c
    return f"${body}*{checksum:02X}\r\n".encode()


def resident_kb(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return -1


def unread(fd):
    """Bytes in the tty's input queue that the program has not read yet."""
    return struct.unpack("i", fcntl.ioctl(fd, termios.FIONREAD, b"\0\0\0\0"))[0]


def wait_for_open(pid, timeout=20.0):
    """True once the port driver's I/O thread runs: Com1 is open."""
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        for tid in os.listdir(f"/proc/{pid}/task"):
            try:
                with open(f"/proc/{pid}/task/{tid}/comm") as f:
                    if f.read().strip() == "serial-io":
                        return True
            except OSError:
                pass
        time.sleep(0.1)
    return False


def drain(proc, slave, timeout=120.0):
    """Waits until the program has read all that was written; False if it ended."""
    end = time.monotonic() + timeout
    while unread(slave) > 0 and time.monotonic() < end:
        if proc.poll() is not None:
            return False
        time.sleep(0.01)
    time.sleep(0.2)  # the last bytes through the component to the window
    return proc.poll() is None


def main():
    build = os.path.abspath(sys.argv[1])
    total = int(sys.argv[2]) if len(sys.argv) > 2 else 524288
    run = tempfile.mkdtemp(prefix="tolvane-flood-")
    ports, sysfs = f"{run}/ports", f"{run}/sys"
    os.mkdir(ports, 0o700)
    os.mkdir(sysfs, 0o700)
    env = dict(os.environ, TOLVANE_PORTS_DIR=ports, TOLVANE_SYSFS_ROOT=sysfs,
               QT_QPA_PLATFORM="offscreen")
    master, slave = os.openpty()
    os.symlink(os.ttyname(slave), f"{ports}/COM7")
    with open(f"{ports}/COM7.name", "w") as f:
        f.write("Prolific USB-to-Serial Comm Port\n")
    log = open(f"{run}/program.log", "w")
    prog = subprocess.Popen([f"{build}/src/Tolvane/Tolvane", "--dry-run"], env=env,
                            stdout=log, stderr=subprocess.STDOUT)
    readings = []  # (sentences sent, kB)
    started = time.monotonic()
    ended = False
    try:
        if not wait_for_open(prog.pid):
            print("Com1 did not open.")
            return 1
        time.sleep(2)  # past the opening pauses
        readings.append((0, resident_kb(prog.pid)))
        sent = 0
        while sent < total and not ended:
            batch = b"".join(sentence(sent + i) for i in range(min(BATCH, total - sent)))
            while batch:  # blocks while the tty's queue is full
                batch = batch[os.write(master, batch):]
            sent += min(BATCH, total - sent)
            if sent % CHECKPOINT == 0 or sent == total:
                ended = not drain(prog, slave)
                if not ended:
                    readings.append((sent, resident_kb(prog.pid)))
        seconds = time.monotonic() - started
    finally:
        if prog.poll() is None:
            prog.send_signal(signal.SIGTERM)
            try:
                prog.wait(timeout=10)
            except subprocess.TimeoutExpired:
                prog.kill()
                prog.wait()
        log.close()
        os.close(master)
        os.close(slave)

    print(f"Flood: Tolvane --dry-run, offscreen, {total:,} `$GNGGA` sentences without a "
          f"fix written into its port as fast as it reads them ({len(sentence(0))} bytes "
          f"each, {seconds:.0f} s in all); resident memory (VmRSS) read after each "
          f"{CHECKPOINT:,} once the program has read them.\n")
    print("| sentences | resident kB |\n|---:|---:|")
    for count, kb in readings:
        print(f"| {count:,} | {kb} |")
    if ended or len(readings) < 3:
        print("\nThe program ended during the flood; see the log.")
        return 1
    warm = readings[1][1]
    growth = readings[-1][1] - warm
    per = growth * 1024 / (readings[-1][0] - readings[1][0])
    ok = growth < GOAL_KB
    print("\n| goal | measured | verdict |\n|---|---|---|")
    print(f"| resident memory flat under a flood: under {GOAL_KB // 1024} MB more from the "
          f"first {readings[1][0]:,} sentences to the last | {growth / 1024:+.1f} MB "
          f"({per:.1f} bytes a sentence) | {'MET' if ok else 'MISSED'} |")
    subprocess.run(["rm", "-rf", run], check=False)
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
