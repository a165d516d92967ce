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
     0.9.0.0, one file more) is installed silently, a receiver's delay is
     stored, then the release is installed over it; nothing of the older one
     stays, its key now names the new version, the task at start-up and the
     delay are still there;
  2. installed: the files are in the 64-bit Program Files, exactly the
     zip's, the task's definition and the uninstaller; the Start-menu
     shortcut points at the program; the Apps entry has its values, in the
     64-bit registry; the record's folder is there, the task registered
     (Wine's icacls does nothing: the folder's rights are not seen here);
  3. the task: the definition the installer wrote and registered, read as
     XML: started at boot after 30 s, as SYSTEM at the highest level, for
     ten minutes at most, Tolvane.exe --unattended in the install folder;
     Wine's registered copy has its settings (Wine keeps no more of it);
  4. the installed program, run from Program Files as program_under_wine.py
     runs it: --version and --help, the window and the relay, a dry-run
     reception against the COM ports, the receiver's delay from the
     registry;
  5. hostile plugins: the tests' own plugins (tests/win32/hostile, each
     leaves "<file>.loaded" when loaded) offered through each of Qt's
     variables (set in the user's environment, HKCU\\Environment) and options
     and as a DLL in the current folder and on PATH;
     each offer first to a Qt program without the guard, beside the same Qt,
     which must load it; then to the program: no marker ever, a normal run
     despite the variables, the options refused with one line on standard
     error and status 2;
  6. without the task: /AUTOSTART=no is refused before anything is done;
     /AUTOSTART=0 over the installed release deletes the task and its
     definition; the installer run by hand over that, Enter on every page,
     keeps it so (the box starts cleared), and so does a silent install
     without the option; /AUTOSTART=1 registers it again;
  7. uninstall: a silent uninstall leaves neither the folder, nor the
     shortcut, nor the key, nor the task, nor the receiver's delay (nor its
     key, then empty); the user's record stays;
  8. the zip, unpacked into a folder of its own: Tolvane.exe --version, and
     the receiver's delay from the registry as in 4.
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
import xml.etree.ElementTree as ElementTree
import zipfile

from Xlib import X, XK
from Xlib.ext import xtest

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
# What the installer registered (and keeps beside the program), and where
# Wine's Task Scheduler keeps the task it made of it.
TASK_DEFINITION = "tolvane-task.xml"
TASK_FILE = ("drive_c", "windows", "system32", "tasks", "Tolvane")
TASK_NAMESPACE = {"t": "http://schemas.microsoft.com/windows/2004/02/mit/task"}
RECORD_DIR = r"C:\ProgramData\Tolvane"
# A delay as --calibrate stores it, which only a plain uninstall removes.
KEPT_DELAY = "0.137"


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
    check(task_registered(wine), "the older release registered no task")
    puw.store_receiver_delay(wine, KEPT_DELAY)
    try:
        check(run_to_end(wine, args.setup, "/S") == 0,
              "the installer failed over the older release")
        check(not os.path.exists(os.path.join(installed, STALE_FILE)),
              "%s of the older release is still there" % STALE_FILE)
        key = wine.query(UNINSTALL_KEY)
        check(key.get("DisplayVersion") == args.version and key.get("Publisher") != "Older",
              "after the upgrade the key says %r" % key)
        check(task_registered(wine), "after the upgrade there is no task")
        # Its uninstaller runs first, told that it is an upgrade: what the
        # user measured stays.
        kept = wine.query(puw.SETTINGS).get("ReceiverDelay")
        check(kept == KEPT_DELAY, "after the upgrade ReceiverDelay is %r, want %r" %
              (kept, KEPT_DELAY))
    finally:
        deleted = puw.delete_receiver_delay(wine)
    check(deleted, "ReceiverDelay was not deleted: %r" % wine.query(puw.SETTINGS))
    return ("%s installed, then %s over it: its extra file gone, the key at %s, the task and "
            "ReceiverDelay %s kept" % (OLDER_VERSION, args.version, args.version, KEPT_DELAY))


def check_installed(wine, folder):
    installed = unix_path(wine, INSTALL_DIR)
    wanted = sorted(files_under(folder) + [TASK_DEFINITION, "uninstall.exe"])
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
    check(key.get("Autostart") == "0x1", "Autostart is %r, want 0x1" % key.get("Autostart"))
    check(os.path.isdir(unix_path(wine, RECORD_DIR)), "no folder %s" % RECORD_DIR)
    check(task_registered(wine), "no task %s" % os.path.join(*TASK_FILE))
    return "%d files in %s (%d KB), shortcut, Apps entry %s %s by %s, %s, the task" % (
        len(found), INSTALL_DIR, size_kb, key["DisplayName"], key["DisplayVersion"],
        key["Publisher"], RECORD_DIR)


def check_uninstall(wine):
    installed = unix_path(wine, INSTALL_DIR)
    uninstaller = INSTALL_DIR + r"\uninstall.exe"
    check(task_registered(wine), "no task to uninstall")
    puw.store_receiver_delay(wine, KEPT_DELAY)
    # A record of the user's runs, which is theirs to keep.
    record = os.path.join(unix_path(wine, RECORD_DIR), "clock.csv")
    check(os.path.isdir(os.path.dirname(record)), "no folder %s" % RECORD_DIR)
    with open(record, "w") as out:
        out.write("utc,port,device,offset_s,receiver_delay_s,result,detail\n")
    # The uninstaller copies itself away and runs from there: what is left
    # is waited for.
    check(run_to_end(wine, uninstaller, "/S") == 0, "the uninstaller failed")
    shortcut = os.path.join(wine.prefix, *SHORTCUT)
    gone = wait_until(lambda: not os.path.exists(installed) and not os.path.exists(shortcut), 60)
    check(gone, "left after the uninstall: %r, shortcut %s" %
          (files_under(installed) if os.path.exists(installed) else [], os.path.exists(shortcut)))
    check(wine.query(UNINSTALL_KEY) == {}, "the key is still there: %r" % wine.query(UNINSTALL_KEY))
    check(not task_registered(wine), "the task is still there")
    check(wine.run("reg", "query", puw.SETTINGS) != 0,
          "%s is still there: %r" % (puw.SETTINGS, wine.query(puw.SETTINGS)))
    check(os.path.isfile(record), "the user's record %s\\clock.csv is gone" % RECORD_DIR)
    return "no folder, no shortcut, no key, no task, no %s; %s\\clock.csv kept" % (
        puw.SETTINGS, RECORD_DIR)


# --- the task at start-up ------------------------------------------------------------

def task_registered(wine):
    return os.path.isfile(os.path.join(wine.prefix, *TASK_FILE))


def read_task(path):
    """The task's XML root element and its text; None when it does not parse."""
    with open(path, "rb") as task:
        data = task.read()
    try:
        return ElementTree.fromstring(data), data
    except ElementTree.ParseError:
        return None, data


def task_values(root, paths):
    """{path: text} of the elements at `paths`, "<n elements>" where a path
    finds other than exactly one."""
    values = {}
    for path in paths:
        found = root.findall(path, TASK_NAMESPACE)
        values[path] = (found[0].text or "").strip() if len(found) == 1 else \
            "<%d elements>" % len(found)
    return values


def check_task(wine):
    path = unix_path(wine, INSTALL_DIR + "\\" + TASK_DEFINITION)
    check(os.path.isfile(path), "no %s beside the program" % TASK_DEFINITION)
    root, data = read_task(path)
    check(data.startswith(b"\xff\xfe"), "%s is not UTF-16LE with a BOM: %r" %
          (TASK_DEFINITION, data[:8]))
    check(root is not None, "%s is not XML" % TASK_DEFINITION)
    triggers = [trigger.tag.split("}")[-1] for trigger in root.findall("t:Triggers/*",
                                                                       TASK_NAMESPACE)]
    check(triggers == ["BootTrigger"], "triggers %r, want the boot's alone" % triggers)
    wanted = {
        "t:Triggers/t:BootTrigger/t:Delay": "PT30S",
        "t:Principals/t:Principal/t:UserId": "S-1-5-18",
        "t:Principals/t:Principal/t:RunLevel": "HighestAvailable",
        "t:Settings/t:ExecutionTimeLimit": "PT10M",
        "t:Actions/t:Exec/t:Command": '"%s"' % PROGRAM,
        "t:Actions/t:Exec/t:Arguments": "--unattended",
        "t:Actions/t:Exec/t:WorkingDirectory": INSTALL_DIR,
    }
    found = task_values(root, wanted)
    for name, value in wanted.items():
        check(found[name] == value, "%s is %r, want %r" % (name, found[name], value))
    principal = root.find("t:Principals/t:Principal", TASK_NAMESPACE)
    actions = root.find("t:Actions", TASK_NAMESPACE)
    check(actions.get("Context") == principal.get("id"),
          "the actions run as %r, the principal is %r" % (actions.get("Context"),
                                                          principal.get("id")))
    check(os.path.isfile(unix_path(wine, PROGRAM)), "the task's command is not there")

    # Wine keeps the description and the settings of what schtasks read:
    # the same as ours, so it read this file.
    check(task_registered(wine), "no task %s" % os.path.join(*TASK_FILE))
    registered, _ = read_task(os.path.join(wine.prefix, *TASK_FILE))
    check(registered is not None, "Wine's task %s is not XML" % os.path.join(*TASK_FILE))
    kept = ["t:RegistrationInfo/t:Description"] + [
        "t:Settings/t:" + setting.tag.split("}")[-1]
        for setting in root.findall("t:Settings/*", TASK_NAMESPACE)]
    ours, theirs = task_values(root, kept), task_values(registered, kept)
    check(ours == theirs, "Wine registered %r of our %r" % (theirs, ours))
    return ("%s: at boot after %s, as %s (%s), %s at most, %s %s in %s; Wine's copy has its %d "
            "settings" % (TASK_DEFINITION, found["t:Triggers/t:BootTrigger/t:Delay"],
                          found["t:Principals/t:Principal/t:UserId"],
                          found["t:Principals/t:Principal/t:RunLevel"],
                          found["t:Settings/t:ExecutionTimeLimit"],
                          found["t:Actions/t:Exec/t:Command"],
                          found["t:Actions/t:Exec/t:Arguments"],
                          found["t:Actions/t:Exec/t:WorkingDirectory"], len(kept) - 1))


def press_until_ended(screen, process, keysym, timeout):
    """Presses the key every two seconds until the process ends: Enter takes
    each page's default button, as a person in a hurry does. Its status, or
    None when it was still running at the end."""
    code = screen.display.keysym_to_keycode(XK.string_to_keysym(keysym))
    deadline = time.monotonic() + timeout
    while process.poll() is None and time.monotonic() < deadline:
        xtest.fake_input(screen.display, X.KeyPress, code)
        xtest.fake_input(screen.display, X.KeyRelease, code)
        screen.display.sync()
        time.sleep(2)
    return process.poll()


def check_without_task(wine, screen, args):
    definition = unix_path(wine, INSTALL_DIR + "\\" + TASK_DEFINITION)
    check(run_to_end(wine, args.setup, "/S", "/AUTOSTART=no") != 0,
          "/AUTOSTART=no was taken")
    check(task_registered(wine) and wine.query(UNINSTALL_KEY).get("Autostart") == "0x1",
          "/AUTOSTART=no, refused, changed the install: task %s, key %r" %
          (task_registered(wine), wine.query(UNINSTALL_KEY)))

    check(run_to_end(wine, args.setup, "/S", "/AUTOSTART=0") == 0,
          "the installer failed with /AUTOSTART=0")
    check(os.path.isfile(unix_path(wine, PROGRAM)), "with /AUTOSTART=0 the program is not there")
    check(not task_registered(wine), "with /AUTOSTART=0 the task is still there")
    check(not os.path.exists(definition), "with /AUTOSTART=0 %s is there" % TASK_DEFINITION)
    autostart = wine.query(UNINSTALL_KEY).get("Autostart")
    check(autostart == "0x0", "with /AUTOSTART=0 Autostart is %r" % autostart)

    # By hand over that install: the box starts as it was left. The
    # shortcut, made again, tells that the install ran to its end.
    shortcut = os.path.join(wine.prefix, *SHORTCUT)
    os.unlink(shortcut)
    process = wine.start(args.setup)
    try:
        status = press_until_ended(screen, process, "Return", 120)
    finally:
        puw.end(process)
    check(status == 0 and os.path.isfile(shortcut),
          "the installer by hand: status %s, shortcut %s" % (status, os.path.exists(shortcut)))
    autostart = wine.query(UNINSTALL_KEY).get("Autostart")
    check(not task_registered(wine) and autostart == "0x0",
          "by hand over an install without the task: task %s, Autostart %r" %
          (task_registered(wine), autostart))

    check(run_to_end(wine, args.setup, "/S") == 0, "the installer failed without /AUTOSTART")
    check(not task_registered(wine) and not os.path.exists(definition),
          "silent without /AUTOSTART, over an install without the task: task %s, %s %s" %
          (task_registered(wine), TASK_DEFINITION, os.path.exists(definition)))
    check(run_to_end(wine, args.setup, "/S", "/AUTOSTART=1") == 0,
          "the installer failed with /AUTOSTART=1")
    check(task_registered(wine) and os.path.isfile(definition),
          "/AUTOSTART=1 over an install without the task: task %s, %s %s" %
          (task_registered(wine), TASK_DEFINITION, os.path.exists(definition)))
    return ("/AUTOSTART=no refused; /AUTOSTART=0 over the install: no task, no %s; by hand "
            "and silent over that: still none; /AUTOSTART=1: the task again" % TASK_DEFINITION)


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
            ("task", lambda: check_task(wine)),
            ("options", lambda: puw.check_options(wine, PROGRAM, args.version)),
            ("window and relay", lambda: puw.check_window_and_relay(
                wine, screen, PROGRAM, args.window_order, args.pictures)),
            ("reception", lambda: puw.check_reception(wine, screen, PROGRAM, args.gps_sim,
                                                      args.pictures)),
            ("receiver delay", lambda: puw.check_receiver_delay(wine, PROGRAM, args.gps_sim)),
            ("hostile plugins", lambda: check_hostile(wine, PROGRAM, args.hostile, folder, work)),
            ("without the task", lambda: check_without_task(wine, screen, args)),
            ("uninstall", lambda: check_uninstall(wine)),
            ("zip", lambda: check_zip(wine, args, place)),
            ("zip: receiver delay", lambda: puw.check_receiver_delay(
                wine, windows(os.path.join(folder, "Tolvane.exe")), args.gps_sim)),
        ))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
