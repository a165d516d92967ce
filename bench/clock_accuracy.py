#!/usr/bin/env python3
"""How right the real program sets the clock, against the truth.

gps-sim sends its bursts on this machine's own seconds, a chosen time after
each (its phase, as a real receiver's delay), at 9600 bit/s. Tolvane runs
with --dry-run, which changes nothing, so the PC's clock stays right and the
offset the program tells ("Clock offset +0.003 s") is its error. For each
phase and jitter, with one gps-sim kept running for the row:

1. the half-second rule: dry runs with no receiver delay;
2. calibration: --calibrate --bursts 30, stored in the run's own settings
   file, and the delay and spread it tells;
3. calibrated: dry runs that read that stored delay.

Every run has its own ports directory and an empty device tree, so no real
port is seen; no system bus, so no time service either; and the program
starts through setpriv without CAP_SYS_TIME, so that nothing could set this
machine's clock even if the dry run failed to hold. Prints Markdown for
docs/PERFORMANCE.md; exits 1 when a run failed (a missed goal is a finding
of the table's, not a failure).

Usage: clock_accuracy.py BUILD_DIR [runs per measurement]   (default 3)
"""

import os
import re
import signal
import statistics
import subprocess
import sys
import tempfile
import time

PHASES = ("0.1", "0.4", "0.7")
JITTERS = ("0", "0.020")
BURSTS = 30
GOAL_MS = 10
CAP_SYS_TIME = 25
# A path below a file, where no socket can ever be: no system bus at all.
NO_SYSTEM_BUS = "unix:path=/dev/null/no-system-bus"
SETPRIV = ["setpriv", "--bounding-set=-sys_time", "--inh-caps=-sys_time"]

OFFSET = re.compile(r"^Clock offset ([+-][0-9]+\.[0-9]{3}) s \(", re.M)
MEASURED = re.compile(r"^Receiver delay (0\.[0-9]{3}) s \(median of [0-9]+ bursts, "
                      r"spread \u00b1([0-9]+\.[0-9]{3}) s\)$")
FELL_BACK = "the clock was set by the half-second rule"


def holds_clock_right(pid):
    """True if the process, once it is Tolvane, may still set the clock."""
    end = time.monotonic() + 10
    while time.monotonic() < end:
        try:
            with open(f"/proc/{pid}/comm") as f:
                if f.read().strip() != "Tolvane":  # still setpriv
                    time.sleep(0.01)
                    continue
            with open(f"/proc/{pid}/status") as f:
                status = f.read()
        except OSError:
            return False  # ended already
        for line in status.splitlines():
            if line.startswith(("CapEff:", "CapPrm:", "CapInh:", "CapBnd:")):
                if int(line.split(":")[1], 16) >> CAP_SYS_TIME & 1:
                    return True
        return False
    return True  # never became Tolvane: not ours to trust


def run_program(build, env, args, log, timeout):
    """Tolvane to its end: (standard output, standard error), or None when it failed."""
    prog = subprocess.Popen(SETPRIV + [f"{build}/src/Tolvane/Tolvane"] + args, env=env,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, encoding="utf-8")
    out = err = ""
    try:
        if holds_clock_right(prog.pid):
            print("Tolvane may set the clock (CAP_SYS_TIME): stopped.", file=sys.stderr)
            return None
        out, err = prog.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        print(f"Tolvane {' '.join(args)} did not end within {timeout} s.", file=sys.stderr)
        return None
    finally:
        if prog.poll() is None:
            prog.send_signal(signal.SIGTERM)
            try:
                out, err = prog.communicate(timeout=10)
            except subprocess.TimeoutExpired:
                prog.kill()
                out, err = prog.communicate()
        log.write(f"--- Tolvane {' '.join(args)}\n{out}{err}")
    if prog.returncode != 0:
        print(f"Tolvane {' '.join(args)} ended with status {prog.returncode}.", file=sys.stderr)
        return None
    return out, err


def error_ms(result, said):
    """The offset told, in ms, if the program used the delay it should have."""
    if result is None:
        return None
    out, err = result
    first = out.splitlines()[0] if out else ""
    told = OFFSET.findall(out)
    if not first.startswith(said):
        print(f"Tolvane said \"{first}\", not \"{said}...\".", file=sys.stderr)
    elif FELL_BACK in err:
        print("Tolvane fell back on the half-second rule.", file=sys.stderr)
    elif len(told) != 1:
        print(f"Tolvane told {len(told)} offsets.", file=sys.stderr)
    else:
        return round(float(told[0]) * 1000)
    return None


def dry_runs(build, env, runs, said, log):
    """The errors (ms) of `runs` dry runs that say `said` first; None for each that failed."""
    return [error_ms(run_program(build, env, ["--dry-run"], log, 60), said) for _ in range(runs)]


def start_receiver(build, env, phase, jitter):
    """gps-sim registered and sending; None if it did not start."""
    sim = subprocess.Popen(
        [f"{build}/tools/gps-sim/gps-sim", "--phase", phase, "--jitter", jitter],
        env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, encoding="utf-8",
    )
    first = sim.stdout.readline().strip()
    if first.startswith("COM"):
        return sim
    print(f"gps-sim did not start: {first}", file=sys.stderr)
    stop(sim)
    return None


def stop(proc):
    if proc.poll() is None:
        proc.send_signal(signal.SIGTERM)
        try:
            proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


def measure_row(build, env, runs, config, phase, jitter, log):
    """(half-second errors, the calibration's match or None, calibrated errors)."""
    sim = start_receiver(build, env, phase, jitter)
    if sim is None:
        return [None] * runs, None, []
    try:
        half = dry_runs(build, env, runs, "Receiver delay not set", log)
        told = run_program(build, env, ["--calibrate", "--bursts", str(BURSTS)], log, BURSTS + 60)
        measured = MEASURED.match(told[0].strip()) if told else None
        if measured is None:
            return half, None, []
        said = f"Receiver delay {measured[1]} s ({config})"
        return half, measured, dry_runs(build, env, runs, said, log)
    finally:
        stop(sim)


def summary(errors):
    """(median, largest |error|) in ms, or what failed."""
    good = [e for e in errors if e is not None]
    if not errors or len(good) < len(errors):
        return f"{len(errors) - len(good)} of {len(errors)} failed", "-"
    return f"{statistics.median(good):+.0f} ms", f"{max(abs(e) for e in good)} ms"


def main():
    build = os.path.abspath(sys.argv[1])
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    run = tempfile.mkdtemp(prefix="tolvane-accuracy-")
    ports, sysfs, xdg = f"{run}/ports", f"{run}/sys", f"{run}/xdg"
    for folder in (ports, sysfs, xdg):
        os.mkdir(folder, 0o700)
    env = dict(os.environ, TOLVANE_PORTS_DIR=ports, TOLVANE_SYSFS_ROOT=sysfs,
               XDG_RUNTIME_DIR=xdg, QT_QPA_PLATFORM="offscreen",
               DBUS_SYSTEM_BUS_ADDRESS=NO_SYSTEM_BUS)
    started = time.monotonic()
    rows = []  # (phase, jitter, half-second errors, calibration, calibrated errors)
    with open(f"{run}/program.log", "w") as log:
        for phase in PHASES:
            for jitter in JITTERS:
                # A settings file of the row's own: the half-second runs must
                # find no delay, and the calibrated ones only this row's.
                config = f"{run}/tolvane-{phase}-{jitter}.conf"
                print(f"phase {phase} s, jitter {jitter} s", file=sys.stderr)
                half, measured, calibrated = measure_row(
                    build, dict(env, TOLVANE_CONFIG=config), runs, config, phase, jitter, log)
                print(f"  half-second rule {half} ms; {measured[0] if measured else 'no delay'}; "
                      f"calibrated {calibrated} ms", file=sys.stderr)
                rows.append((phase, jitter, half, measured, calibrated))
    seconds = time.monotonic() - started

    print(f"Accuracy: Tolvane --dry-run, offscreen, against gps-sim at 9600 bit/s, which "
          f"starts each burst the phase after this machine's second (the jitter moves each "
          f"start by up to that much either way); the error is the offset the program tells. "
          f"{runs} dry runs each way, calibration over {BURSTS} bursts; {seconds:.0f} s in all.\n")
    print("| phase | jitter | half-second rule, median | largest \\|error\\| "
          "| delay measured (spread) | calibrated, median | largest \\|error\\| |")
    print("|---:|---:|---:|---:|---:|---:|---:|")
    missed, failed = [], False
    for phase, jitter, half, measured, calibrated in rows:
        failed = failed or None in half or measured is None or None in calibrated
        if measured is None or not calibrated or any(
                e is None or abs(e) > GOAL_MS for e in calibrated):
            missed.append(f"phase {phase} s, jitter {jitter} s")
        delay = f"{measured[1]} s (±{measured[2]} s)" if measured else "not measured"
        print(f"| {phase} s | {jitter} s | {' | '.join(summary(half))} | {delay} "
              f"| {' | '.join(summary(calibrated))} |")
    print(f"\nGoal: the clock set to within {GOAL_MS} ms of the truth once the receiver's delay "
          f"is calibrated (|error| <= {GOAL_MS} ms in every calibrated run): "
          + ("MET in every row." if not missed else f"MISSED ({'; '.join(missed)})."))
    if failed:
        print("\nSome runs failed; see the log.")
        with open(f"{run}/program.log") as log:
            sys.stderr.write(log.read())
    subprocess.run(["rm", "-rf", run], check=False)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
