#!/usr/bin/env python3
"""The Windows release under Wine: the installer, the installed program, what
it refuses to load, the uninstaller and the zip.

release_under_wine.py --setup EXE --zip ZIP --version V --sources DIR
                      --hostile DIR --wine WINE --wineserver WINESERVER
                      --gps-sim GPS_SIM --window-order EXE --pictures DIR

Needs WINEPREFIX (a prefix of the caller's own), Xvfb, python3-xlib and
makensis. The prefix is set up as program_under_wine.py does (its Xvfb, its
virtual desktop, a Japanese user's PC). Then, each a check of its own:
  1. upgrade: an older release made here from the same NSIS script (version
     0.9.0.0, one file more) is installed silently, then the release over it;
     nothing of the older one stays, its key now names the new version;
  2. installed: the files are in the 64-bit Program Files, exactly the
     zip's and the uninstaller; the Start-menu shortcut points at the
     program; the Apps entry has its values, in the 64-bit registry;
  3. the installed program, run from Program Files as program_under_wine.py
     runs it: --version and --help, the window and the relay, a dry-run
     reception against the COM ports, the receiver's delay from the
     registry;
  4. hostile plugins: the tests' own plugins (tests/win32/hostile, each
     leaves "<file>.loaded" when loaded) offered through each of Qt's
     variables (set in the user's environment, HKCU\\Environment) and options
     and as a DLL in the current folder and on PATH;
     each offer first to a Qt program without the guard, beside the same Qt,
     which must load it; then to the program: no marker ever, a normal run
     despite the variables, the options refused with one line on standard
     error and status 2;
  5. uninstall: a silent uninstall leaves neither the folder, nor the
     shortcut, nor the key;
  6. the zip, unpacked into a folder of its own: Tolvane.exe --version, and
     the receiver's delay from the registry as in 3.
Prints one line per check with its time; exit 0 only when all hold.
"""

import argparse
import glob
import os
import shutil
import subprocess
import sys
import tempfile
import time
import zipfile

# Its neighbour's checks, without leaving compiled files in the checkout.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import program_under_wine as puw  # noqa: E402
from program_under_wine import Failure, check  # noqa: E402

INSTALL_DIR = r"C:\Program Files\Tolvane"
PROGRAM = INSTALL_DIR + r"\Tolvane.exe"
UNINSTALL_KEY = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Tolvane"
WOW64_UNINSTALL_KEY = r"HKLM\Software\WOW6432Node\Microsoft\Windows\CurrentVersion\Uninstall\Tolvane"
SHORTCUT = ("drive_c", "ProgramData", "Microsoft", "Windows", "Start Menu", "Programs",
            "Tolvane.lnk")
OLDER_VERSION = "0.9.0.0"
STALE_FILE = "only-in-0.9.txt"


def unix_path(wine, windows_path):
    drive, rest = windows_path.split(":", 1)
    return os.path.join(wine.prefix, "drive_" + drive.lower(), *rest.strip("\\").split("\\"))


def files_under(folder):
    return sorted(os.path.relpath(os.path.join(base, name), folder).replace(os.sep, "/")
                  for base, _, names in os.walk(folder) for name in names)


def run_to_end(wine, *command, timeout=300):
    process = wine.start(*command)
    try:
        return process.wait(timeout)
    except subprocess.TimeoutExpired:
        puw.end(process)
        raise Failure("%s did not end within %d s" % (" ".join(command), timeout))


def wait_until(condition, timeout):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(0.5)
    return condition()


# --- the installer -----------------------------------------------------------------

def make_older_setup(args, work, folder):
    """An older release made with the same NSIS script: its folder is the
    release's plus one file that the release no longer has."""
    older = os.path.join(work, "older")
    shutil.copytree(folder, older)
    with open(os.path.join(older, STALE_FILE), "w") as stale:
        stale.write("left behind unless the release replaces the older one\n")
    with open(os.path.join(work, "release.nsh"), "w") as release:
        release.write('!define VERSION "%s"\n!define PUBLISHER "Older"\n' % OLDER_VERSION)
    windows = os.path.join(args.sources, "packaging", "windows")
    with open(os.path.join(work, "files.nsh"), "w") as files:
        subprocess.run([sys.executable, os.path.join(windows, "nsis_files.py"), older],
                       stdout=files, check=True)
    setup = os.path.join(work, "Tolvane-%s-setup.exe" % OLDER_VERSION)
    subprocess.run(["makensis", "-V1", "-WX",
                    "-DRELEASE_NSH=" + os.path.join(work, "release.nsh"),
                    "-DFILES_NSH=" + os.path.join(work, "files.nsh"),
                    "-DLICENSE=" + os.path.join(older, "LICENSE.txt"),
                    "-DICON=" + os.path.join(args.sources, "packaging", "tolvane.ico"),
                    "-DOUTFILE=" + setup, os.path.join(windows, "tolvane.nsi")],
                   check=True, stdout=subprocess.DEVNULL)
    return setup


def check_upgrade(wine, args, work, folder):
    older = make_older_setup(args, work, folder)
    check(run_to_end(wine, older, "/S") == 0, "the older installer failed")
    installed = unix_path(wine, INSTALL_DIR)
    check(os.path.exists(os.path.join(installed, STALE_FILE)), "the older release is not installed")
    check(wine.query(UNINSTALL_KEY).get("DisplayVersion") == OLDER_VERSION,
          "the older release's key: %r" % wine.query(UNINSTALL_KEY))
    check(run_to_end(wine, args.setup, "/S") == 0, "the installer failed over the older release")
    check(not os.path.exists(os.path.join(installed, STALE_FILE)),
          "%s of the older release is still there" % STALE_FILE)
    key = wine.query(UNINSTALL_KEY)
    check(key.get("DisplayVersion") == args.version and key.get("Publisher") != "Older",
          "after the upgrade the key says %r" % key)
    return "%s installed, then %s over it: its extra file gone, the key at %s" % (
        OLDER_VERSION, args.version, args.version)


def check_installed(wine, folder):
    installed = unix_path(wine, INSTALL_DIR)
    wanted = sorted(files_under(folder) + ["uninstall.exe"])
    found = files_under(installed)
    check(found == wanted, "Program Files\\Tolvane holds %r, want %r" % (found, wanted))
    check(not os.path.exists(unix_path(wine, r"C:\Program Files (x86)\Tolvane")),
          "installed into the 32-bit Program Files too")

    shortcut = os.path.join(wine.prefix, *SHORTCUT)
    check(os.path.isfile(shortcut), "no Start-menu shortcut %s" % os.path.join(*SHORTCUT))
    with open(shortcut, "rb") as link:
        data = link.read()
    check(PROGRAM.encode("utf-16-le") in data or PROGRAM.encode() in data,
          "the shortcut does not point at %s" % PROGRAM)

    key = wine.query(UNINSTALL_KEY)
    size_kb = sum(os.path.getsize(os.path.join(installed, f)) for f in found) // 1024
    wanted_values = {
        "DisplayName": "Tolvane",
        "DisplayIcon": PROGRAM + ",0",
        "InstallLocation": INSTALL_DIR,
        "UninstallString": '"%s\\uninstall.exe"' % INSTALL_DIR,
        "QuietUninstallString": '"%s\\uninstall.exe" /S' % INSTALL_DIR,
    }
    for name, value in wanted_values.items():
        check(key.get(name) == value, "%s is %r, want %r" % (name, key.get(name), value))
    check(key.get("Publisher"), "no Publisher in %r" % key)
    estimated = int(key.get("EstimatedSize", "0"), 0)
    check(abs(estimated - size_kb) <= len(found), "EstimatedSize %d KB, the files %d KB" %
          (estimated, size_kb))
    check(wine.query(WOW64_UNINSTALL_KEY) == {}, "the key is in the 32-bit registry view")
    return "%d files in %s (%d KB), shortcut, Apps entry %s %s by %s" % (
        len(found), INSTALL_DIR, size_kb, key["DisplayName"], key["DisplayVersion"],
        key["Publisher"])


def check_uninstall(wine):
    installed = unix_path(wine, INSTALL_DIR)
    uninstaller = INSTALL_DIR + r"\uninstall.exe"
    # The uninstaller copies itself away and runs from there: what is left
    # is waited for.
    check(run_to_end(wine, uninstaller, "/S") == 0, "the uninstaller failed")
    shortcut = os.path.join(wine.prefix, *SHORTCUT)
    gone = wait_until(lambda: not os.path.exists(installed) and not os.path.exists(shortcut), 60)
    check(gone, "left after the uninstall: %r, shortcut %s" %
          (files_under(installed) if os.path.exists(installed) else [], os.path.exists(shortcut)))
    check(wine.query(UNINSTALL_KEY) == {}, "the key is still there: %r" % wine.query(UNINSTALL_KEY))
    return "no folder, no shortcut, no key"


# --- hostile plugins ------------------------------------------------------------------

def hostile_tree(hostile_build, work):
    """The tests' plugins laid out where Qt would look for each kind:
    default/ under the names Qt picks on Windows by itself, named/ under the
    name "hostile" only, so that each variable below is what brings one in."""
    tree = os.path.join(work, "hostile")
    layout = {
        "default/platforms": ["platform_default"],
        "default/styles": ["style_default"],
        "named/platforms": ["platform", "theme"],  # a platform plugin path holds themes too
        "named/platformthemes": ["theme"],
        "named/generic": ["generic"],
        "named/styles": ["style"],
    }
    for folder, kinds in layout.items():
        os.makedirs(os.path.join(tree, folder))
        for kind in kinds:
            shutil.copy(os.path.join(hostile_build, "hostile_%s.dll" % kind),
                        os.path.join(tree, folder))
    # Qt loads "qttestability" by its bare name (QT_LOAD_TESTABILITY): from
    # the current folder or PATH unless the DLL search is narrowed.
    for folder in ("current", "path"):
        os.makedirs(os.path.join(tree, folder))
        shutil.copy(os.path.join(hostile_build, "hostile_generic.dll"),
                    os.path.join(tree, folder, "qttestability.dll"))
    return tree


def markers(tree):
    found = glob.glob(os.path.join(tree, "**", "*.loaded"), recursive=True)
    return sorted(os.path.relpath(m, tree) for m in found)


def clear_markers(tree):
    for marker in markers(tree):
        os.unlink(os.path.join(tree, marker))


def windows(path):
    return "Z:" + path.replace("/", "\\")


def hostile_cases(tree):
    """What the user's environment offers (a normal run despite it), then
    the options (each refused)."""
    def h(*parts):
        return windows(os.path.join(tree, *parts))

    env_cases = [
        ("QT_PLUGIN_PATH", {"QT_PLUGIN_PATH": h("default")}, None),
        ("QT_QPA_PLATFORM_PLUGIN_PATH and QT_QPA_PLATFORM",
         {"QT_QPA_PLATFORM_PLUGIN_PATH": h("named", "platforms"), "QT_QPA_PLATFORM": "hostile"},
         None),
        ("QT_QPA_PLATFORM", {"QT_PLUGIN_PATH": h("named"), "QT_QPA_PLATFORM": "hostile"}, None),
        ("QT_QPA_PLATFORMTHEME", {"QT_PLUGIN_PATH": h("named"), "QT_QPA_PLATFORMTHEME": "hostile"},
         None),
        ("QT_QPA_PLATFORM_PLUGIN_PATH and QT_QPA_PLATFORMTHEME",
         {"QT_QPA_PLATFORM_PLUGIN_PATH": h("named", "platforms"),
          "QT_QPA_PLATFORMTHEME": "hostile"}, None),
        ("QT_QPA_GENERIC_PLUGINS",
         {"QT_PLUGIN_PATH": h("named"), "QT_QPA_GENERIC_PLUGINS": "hostile"}, None),
        ("QT_STYLE_OVERRIDE", {"QT_PLUGIN_PATH": h("named"), "QT_STYLE_OVERRIDE": "hostile"}, None),
        ("a DLL in the current folder", {"QT_LOAD_TESTABILITY": "1"},
         os.path.join(tree, "current")),
        ("a DLL on PATH", {"QT_LOAD_TESTABILITY": "1", "PATH": h("path")}, None),
    ]
    option_cases = [
        ["-platformpluginpath", h("named", "platforms"), "-platform", "hostile"],
        ["-platform", "hostile"],
        ["--platform", "hostile"],
        ["-platformtheme", "hostile"],
        ["-plugin", "hostile"],
        ["-style", "hostile"],
        ["-style=hostile"],
        ["--style", "hostile"],
    ]
    return env_cases, option_cases


def set_user_environment(wine, values, remove=False):
    """HKCU\\Environment, which any program of the user may write and an
    elevated run inherits; Wine hands no QT_* variable of Linux's own
    environment to a Windows program, so this is also the only way in."""
    for name, value in values.items():
        if remove:
            wine.run("reg", "delete", r"HKCU\Environment", "/v", name, "/f")
        else:
            wine.run("reg", "add", r"HKCU\Environment", "/v", name, "/d", value, "/f")


def check_hostile(wine, program, hostile_build, qt_folder, work):
    """Each offer first to a Qt program without the guard beside the same
    Qt (it must load the plugin: the offer works), then to the program."""
    tree = hostile_tree(hostile_build, work)
    env_cases, option_cases = hostile_cases(tree)
    unguarded_folder = os.path.join(work, "unguarded")
    shutil.copytree(qt_folder, unguarded_folder)
    shutil.copy(os.path.join(hostile_build, "unguarded.exe"), unguarded_folder)
    unguarded = windows(os.path.join(unguarded_folder, "unguarded.exe"))
    gps, relay = puw.Line(), puw.Line()
    try:
        puw.map_ports(wine, {puw.GPS_NAME: (puw.GPS_PORT, gps.tty),
                             puw.RELAY_NAME: (puw.RELAY_PORT, relay.tty)})
        for what, env, cwd in env_cases:
            set_user_environment(wine, env)
            try:
                # A plugin that is not what its kind promises makes Qt give
                # up (or hang in its message box): the marker is enough.
                out, err = puw.Output(), puw.Output()
                process = wine.start(unguarded, stdout=out.file, stderr=err.file, cwd=cwd or work)
                try:
                    wait_until(lambda: markers(tree) or process.poll() is not None, 30)
                finally:
                    puw.end(process)
                check(markers(tree), "%s: the offer loads nothing even without the guard" % what)
                clear_markers(tree)

                out, err = puw.Output(), puw.Output()
                process = wine.start(program, "--dry-run", stdout=out.file, stderr=err.file,
                                     cwd=cwd or work)
                try:
                    # The window is up, its style in use, reception started.
                    check(out.wait_for(r"^Panel_start 待機$", 60, process),
                          "%s: the program did not start normally: %r %r" %
                          (what, out.lines(), err.lines()))
                    wine.run("taskkill", "/im", "Tolvane.exe")
                    status = process.wait(30)
                finally:
                    puw.end(process)
            finally:
                set_user_environment(wine, env, remove=True)
            check(not markers(tree), "%s: the program loaded %r" % (what, markers(tree)))
            check(status == 0, "%s: the program ended with %s" % (what, status))
        for arguments in option_cases:
            out, err = puw.Output(), puw.Output()
            process = wine.start(program, "--dry-run", *arguments, stdout=out.file, stderr=err.file,
                                 cwd=work)
            try:
                status = process.wait(60)
            except subprocess.TimeoutExpired:
                status = None  # still running a minute later: not refused
            finally:
                puw.end(process)
            lines = err.lines()
            check(not markers(tree), "%s: the program loaded %r" % (arguments, markers(tree)))
            check(status == 2 and len(lines) == 1 and ("'%s'" % arguments[0]) in lines[0],
                  "%s: status %s, standard error %r" % (arguments, status, lines))
    finally:
        gps.close()
        relay.close()
    return ("%d offers through variables and planted DLLs, each loading a plugin into a Qt "
            "program without the guard: nothing loaded, each run normal; %d options refused" %
            (len(env_cases), len(option_cases)))


# --- the zip ----------------------------------------------------------------------------

def check_zip(wine, args, place):
    tops = os.listdir(place)
    check(len(tops) == 1, "the zip holds %r at its top" % tops)
    program = os.path.join(place, tops[0], "Tolvane.exe")
    out = puw.Output()
    process = wine.start(windows(program), "--version", stdout=out.file)
    check(process.wait(60) == 0, "--version from the zip: status %s" % process.returncode)
    check(out.lines()[:1] == ["Tolvane " + args.version], "--version printed %r" % out.lines())
    return "%s\\Tolvane.exe --version says \"Tolvane %s\"" % (tops[0], args.version)


def main():
    parser = argparse.ArgumentParser()
    for option in ("--setup", "--zip", "--version", "--sources", "--hostile", "--wine",
                   "--wineserver", "--gps-sim", "--window-order", "--pictures"):
        parser.add_argument(option, required=True)
    args = parser.parse_args()
    work = tempfile.mkdtemp(prefix="tolvane-release-")
    try:
        # The release's folder, as the zip holds it: the installer must lay
        # out the same files, and the zip's program runs from here.
        place = os.path.join(work, "unpacked anywhere")
        with zipfile.ZipFile(args.zip) as archive:
            archive.extractall(place)
        folder = os.path.join(place, sorted(os.listdir(place))[0])
        return puw.run_checks("release_under_wine", args, lambda wine, screen: (
            ("upgrade", lambda: check_upgrade(wine, args, work, folder)),
            ("installed", lambda: check_installed(wine, folder)),
            ("options", lambda: puw.check_options(wine, PROGRAM, args.version)),
            ("window and relay", lambda: puw.check_window_and_relay(
                wine, screen, PROGRAM, args.window_order, args.pictures)),
            ("reception", lambda: puw.check_reception(wine, screen, PROGRAM, args.gps_sim,
                                                      args.pictures)),
            ("receiver delay", lambda: puw.check_receiver_delay(wine, PROGRAM, args.gps_sim)),
            ("hostile plugins", lambda: check_hostile(wine, PROGRAM, args.hostile, folder, work)),
            ("uninstall", lambda: check_uninstall(wine)),
            ("zip", lambda: check_zip(wine, args, place)),
            ("zip: receiver delay", lambda: puw.check_receiver_delay(
                wine, windows(os.path.join(folder, "Tolvane.exe")), args.gps_sim)),
        ))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
