#!/usr/bin/env python3
"""The real program's cost at rest and at work, read from /proc.

1. Idle: Tolvane (offscreen, --dry-run) with Com1 open on a pty registered as a
   "Prolific" port that never sends anything.
2. Receiving: the same against gps-sim at 9600 bit/s. gps-sim runs with
   --fault short-time, whose $GNGGA time field is cut short: the program reads,
   logs and parses every sentence as usual but counts none as valid, so it does
   not set the clock and close itself after the eighth one.

Each phase measures, once Com1 is open and has settled, the context switches
(voluntary + involuntary: the wake-ups) and processor time of every thread.
Every run has its own ports directory and an empty device tree, so no real
port is seen. Prints Markdown for docs/PERFORMANCE.md.

Usage: program_load.py BUILD_DIR [idle seconds] [receiving seconds]
"""

import os
import signal
import subprocess
import sys
import tempfile
import time

def threads(pid):
    """{tid: (name, switches, cpu seconds)} for every thread of pid."""
    out = {}
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/stat") as f:
                stat = f.read()
            with open(f"/proc/{pid}/task/{tid}/status") as f:
                status = f.read()
            # Nanoseconds on a processor: at about 1% of a core the 10 ms
            # ticks of utime and stime are too coarse to tell builds apart.
            with open(f"/proc/{pid}/task/{tid}/schedstat") as f:
                cpu = int(f.read().split()[0]) / 1e9
        except OSError:
            continue  # ended meanwhile
        name = stat[stat.index("(") + 1 : stat.rindex(")")]
        switches = 0
        for line in status.splitlines():
            if line.startswith(("voluntary_ctxt_switches:", "nonvoluntary_ctxt_switches:")):
                switches += int(line.split(":")[1])
        out[int(tid)] = (name, switches, cpu)
    return out


def read_bytes(pid):
    with open(f"/proc/{pid}/io") as f:
        for line in f:
            if line.startswith("rchar:"):
                return int(line.split(":")[1])
    return 0


def wait_for_open(pid, timeout=20.0):
    """True once the port driver's I/O thread runs: Com1 is open."""
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if any(name == "serial-io" for name, _, _ in threads(pid).values()):
            return True
        time.sleep(0.1)
    return False


def measure(pid, seconds):
    before, bytes0, t0 = threads(pid), read_bytes(pid), time.monotonic()
    time.sleep(seconds)
    after, bytes1, t1 = threads(pid), read_bytes(pid), time.monotonic()
    span = t1 - t0
    rows = []
    for tid, (name, switches, cpu) in sorted(after.items()):
        _, s0, c0 = before.get(tid, (name, 0, 0))
        rows.append((tid, name, (switches - s0) / span, (cpu - c0) / span))
    return rows, (bytes1 - bytes0) / span, span


def start_program(build, env, log):
    return subprocess.Popen(
        [f"{build}/src/Tolvane/Tolvane", "--dry-run"], env=env, stdout=log, stderr=subprocess.STDOUT
    )


def stop(proc):
    if proc.poll() is None:
        proc.send_signal(signal.SIGTERM)
        try:
            proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


def table(rows, pid):
    print("| thread | wake-ups/s | CPU (% of a core) |\n|---|---:|---:|")
    for tid, name, wakes, cpu in rows:
        label = f"{name} (main)" if tid == pid else name
        print(f"| {label} | {wakes:.2f} | {cpu * 100:.3f} |")
    total_w = sum(r[2] for r in rows)
    total_c = sum(r[3] for r in rows)
    print(f"| **all threads** | **{total_w:.2f}** | **{total_c * 100:.3f}** |")
    return total_w, total_c


def main():
    build = os.path.abspath(sys.argv[1])
    idle_s = float(sys.argv[2]) if len(sys.argv) > 2 else 30
    busy_s = float(sys.argv[3]) if len(sys.argv) > 3 else 20
    run = tempfile.mkdtemp(prefix="tolvane-bench-")
    ports, sysfs = f"{run}/ports", f"{run}/sys"
    os.mkdir(ports, 0o700)
    os.mkdir(sysfs, 0o700)
    env = dict(os.environ, TOLVANE_PORTS_DIR=ports, TOLVANE_SYSFS_ROOT=sysfs, QT_QPA_PLATFORM="offscreen")
    failed = False
    log = open(f"{run}/program.log", "w")

    # --- idle -------------------------------------------------------------
    master, slave = os.openpty()
    os.symlink(os.ttyname(slave), f"{ports}/COM7")
    with open(f"{ports}/COM7.name", "w") as f:
        f.write("Prolific USB-to-Serial Comm Port\n")
    prog = start_program(build, env, log)
    try:
        if not wait_for_open(prog.pid):
            print("Com1 did not open (idle run).")
            return 1
        time.sleep(2)  # past the opening pauses
        idle_rows, _, idle_span = measure(prog.pid, idle_s)
        idle_pid = prog.pid
    finally:
        stop(prog)
        os.close(master)
        os.close(slave)
        os.unlink(f"{ports}/COM7")
        os.unlink(f"{ports}/COM7.name")

    # --- receiving from gps-sim -------------------------------------------
    sim = subprocess.Popen(
        [f"{build}/tools/gps-sim/gps-sim", "--port", "COM8", "--fault", "short-time"],
        env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
    )
    prog = None
    try:
        first = sim.stdout.readline().strip()
        if not first.startswith("COM8"):
            print(f"gps-sim did not start: {first}")
            return 1
        prog = start_program(build, env, log)
        if not wait_for_open(prog.pid):
            print("Com1 did not open (receiving run).")
            return 1
        time.sleep(2)
        busy_rows, busy_bytes, busy_span = measure(prog.pid, busy_s)
        busy_pid = prog.pid
        ended_early = prog.poll() is not None
    finally:
        if prog is not None:
            stop(prog)
        stop(sim)
        log.close()

    print(f"Idle: Tolvane --dry-run, offscreen, Com1 open on a silent pty, {idle_span:.0f} s.\n")
    idle_w, idle_c = table(idle_rows, idle_pid)
    non_main = sum(w for tid, _, w, _ in idle_rows if tid != idle_pid)
    main_w = sum(w for tid, _, w, _ in idle_rows if tid == idle_pid)
    print(
        f"\nReceiving: the same against gps-sim at 9600 bit/s (--fault short-time), {busy_span:.0f} s; "
        f"the program read {busy_bytes:.0f} bytes/s.\n"
    )
    busy_w, busy_c = table(busy_rows, busy_pid)
    # The one running timer ticks once a second; its tick may take a couple of
    # switches of the main thread (wake, and a yield in the handling).
    idle_ok = non_main < 0.1 and main_w <= 2.5
    busy_ok = busy_c < 0.01 and not ended_early
    print("\n| goal | measured | verdict |\n|---|---|---|")
    print(
        f"| idle: no wake-ups beyond the 1-second timer (main thread only, about one tick's "
        f"worth a second; other threads none) | main {main_w:.2f}/s, other threads "
        f"{non_main:.2f}/s | {'MET' if idle_ok else 'MISSED'} |"
    )
    print(
        f"| receiving at 9600 bit/s under 1% of a core | {busy_c * 100:.3f}% "
        f"({busy_w:.1f} wake-ups/s) | {'MET' if busy_ok else 'MISSED'} |"
    )
    if ended_early:
        print("\nThe program ended during the receiving run; see the log.")
        failed = True
    subprocess.run(["rm", "-rf", run], check=False)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
