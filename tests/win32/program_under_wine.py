#!/usr/bin/env python3
"""Tolvane.exe under Wine, used as a person on Windows uses it.

program_under_wine.py --program EXE --wine WINE --wineserver WINESERVER
                      --gps-sim GPS_SIM --window-order EXE --pictures DIR

Needs WINEPREFIX (a prefix of the caller's own, made here if missing), Xvfb
and python3-xlib. Starts its own X server (Xvfb, Unix socket only) and Wine's
virtual desktop of the same size on it, so that Wine draws the window's frame
and title bar as Windows does, and sets the prefix up as a Japanese user's
PC: a Japanese font, the time zone of Japan, and in the registry's SERIALCOMM
key a receiver ("Prolific") and a relay ("Serial"), each a pseudo-terminal
mapped as a Wine COM port. Wine maps the machine's own serial ports by itself:
those links and values are removed before the program starts, so that
nothing can open a real device.

Checks, each on its own run of the program, always with --dry-run (under
Wine the real clock would be set through SetSystemTime):
  1. --version and --help answer on standard output;
  2. the window: compact, at the bottom right, with its colours, and above
     a maximised window in Windows' own Z order (Wine's virtual desktop
     draws the newer window over it); a double-click on "USB=GPS確認" opens
     the expanded view in place; pictures of both, the expanded one dragged
     into view by its title bar;
  3. the relay: "GPS STOP", "自動選択", "ON", "OFF", then the close button:
     the relay's line gets ON, OFF and OFF, byte for byte, and nothing else;
  4. reception: gps-sim on the receiver's port, no delay stored, so the
     start line says the half-second rule sets the clock; the dry-run clock
     is set on the fifth valid sentence, half a second into the second that
     sentence showed, the program ends by itself after the eighth, and its
     close sends OFF to the port then selected, the receiver's;
  5. the receiver's delay from the registry: ReceiverDelay 0.300 in
     HKLM\\SOFTWARE\\Tolvane and gps-sim's bursts 0.3 s after each second of
     this machine's clock: the start line names the value and the key, the
     clock is set once by the burst's timing, and the offset told (this
     machine's clock is right, so it is the error) is within 25 ms; then
     "abc" stored ends the start with status 2 and one line on standard
     error; the value is deleted, so that later checks see none.
Prints one line for each check and the time each took; exit 0 only when all
hold. Everything it starts is ended by its pid, the prefix's programs with
its wineserver.
"""

import argparse
import os
import re
import select
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import tty
import zlib

from Xlib import X, display
from Xlib.ext import xtest

SCREEN = (1920, 1080)
# The window's stored layout (client coordinates, pixels) and colours.
PINK = (255, 223, 223)
OLIVE = (120, 120, 0)  # Panel_start once reception started ("待機")
BLACK = (0, 0, 0)
COMPACT = (453, 299)
EXPANDED = (653, 687)
GAPS = (10, 30)  # from the screen's right and bottom edges
LABEL1 = (8, 34, 83, 18)
PANEL_UTC = (8, 216, 155, 41)
PANEL_START = (344, 216, 93, 41)
BTN_R_ON = (8, 285, 75, 25)
BTN_R_OFF = (88, 285, 75, 25)
BTN_SERIAL_SELECR = (333, 316, 75, 25)
BTN_GPS_STOP = (301, 360, 120, 46)

RELAY_ON = bytes.fromhex("A00101A2")
RELAY_OFF = bytes.fromhex("A00100A1")
GPS_PORT = 10
RELAY_PORT = 20
GPS_NAME = "Prolific PL2303 GPS (pseudo-terminal)"
RELAY_NAME = "USB Serial Relay (pseudo-terminal)"
SERIALCOMM = r"HKLM\HARDWARE\DEVICEMAP\SERIALCOMM"
SETTINGS = r"HKLM\SOFTWARE\Tolvane"
SETTINGS_PLACE = r"HKEY_LOCAL_MACHINE\SOFTWARE\Tolvane"  # as the program names it
NO_DELAY_LINE = ("Receiver delay not set: the clock is set half a second after each time "
                 "sentence (Tolvane --calibrate measures the delay)")
# gps-sim's bursts start this long after each second of this machine's
# clock, and the registry tells the program so.
RECEIVER_DELAY = "0.300"
# Wine's serial driver and its message delivery come between the line and
# the program's reading of the clock: runs here told -0.002 to -0.008 s.
OFFSET_BOUND = 0.025
JAPANESE_FONTS = ["/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc"]
# Wine's own fonts: Marlett draws the title bar's buttons. Debian's Wine does
# not find them where the package puts them, so they go into the prefix.
WINE_FONTS = ["/usr/share/wine/fonts/marlett.ttf"]


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


# --- the screen -----------------------------------------------------------------

class Picture:
    """The screen's pixels in a rectangle, as the X server holds them (BGRX)."""

    def __init__(self, left, top, width, height, data):
        self.left, self.top, self.width, self.height, self.data = left, top, width, height, data

    def at(self, x, y):
        """The colour at screen position (x, y) as (r, g, b)."""
        i = ((y - self.top) * self.width + (x - self.left)) * 4
        return self.data[i + 2], self.data[i + 1], self.data[i]

    def bounds_of(self, rgb):
        """The smallest rectangle (left, top, right, bottom; right and bottom
        exclusive) holding every pixel of colour rgb, or None."""
        needle = bytes((rgb[2], rgb[1], rgb[0]))
        row_bytes = self.width * 4
        left, right, top, bottom = None, None, None, None
        for y in range(self.height):
            row = self.data[y * row_bytes:(y + 1) * row_bytes]
            first = _aligned_find(row, needle, forward=True)
            if first is None:
                continue
            last = _aligned_find(row, needle, forward=False)
            left = first if left is None else min(left, first)
            right = last + 1 if right is None else max(right, last + 1)
            top = y if top is None else top
            bottom = y + 1
        if left is None:
            return None
        return (self.left + left, self.top + top, self.left + right, self.top + bottom)

    def save_png(self, path, rect=None):
        left, top, right, bottom = rect or (self.left, self.top, self.left + self.width,
                                            self.top + self.height)
        left, top = max(left, self.left), max(top, self.top)
        right = min(right, self.left + self.width)
        bottom = min(bottom, self.top + self.height)
        rows = []
        for y in range(top, bottom):
            start = ((y - self.top) * self.width + (left - self.left)) * 4
            bgrx = self.data[start:start + (right - left) * 4]
            rgb = bytearray(len(bgrx) // 4 * 3)
            rgb[0::3], rgb[1::3], rgb[2::3] = bgrx[2::4], bgrx[1::4], bgrx[0::4]
            rows.append(b"\x00" + bytes(rgb))

        def chunk(kind, payload):
            body = kind + payload
            return struct.pack(">I", len(payload)) + body + struct.pack(">I", zlib.crc32(body))

        header = struct.pack(">IIBBBBB", right - left, bottom - top, 8, 2, 0, 0, 0)
        with open(path, "wb") as out:
            out.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
                      chunk(b"IDAT", zlib.compress(b"".join(rows), 6)) + chunk(b"IEND", b""))


def _aligned_find(row, needle, forward):
    """The index of the first (or last) pixel whose colour is needle: a
    match that straddles two pixels does not count."""
    if forward:
        i = row.find(needle)
        while i >= 0 and i % 4:
            i = row.find(needle, i + 1)
    else:
        i = row.rfind(needle)
        while i >= 0 and i % 4:
            i = row.rfind(needle, 0, i + len(needle) - 1)
    return None if i < 0 else i // 4


class Screen:
    """A user's eyes and hands on the X server: pictures and XTEST input."""

    def __init__(self, name):
        self.display = display.Display(name)
        self.root = self.display.screen().root

    def take(self, rect=None):
        left, top, right, bottom = rect or (0, 0) + SCREEN
        image = self.root.get_image(left, top, right - left, bottom - top, X.ZPixmap, 0xFFFFFFFF)
        return Picture(left, top, right - left, bottom - top, image.data)

    def move(self, x, y):
        xtest.fake_input(self.display, X.MotionNotify, x=x, y=y)
        self.display.sync()

    def click(self, x, y, times=1):
        self.move(x, y)
        time.sleep(0.1)
        for _ in range(times):
            xtest.fake_input(self.display, X.ButtonPress, 1)
            xtest.fake_input(self.display, X.ButtonRelease, 1)
            self.display.sync()
            time.sleep(0.05)

    def drag(self, start, end, steps=20):
        self.move(*start)
        time.sleep(0.1)
        xtest.fake_input(self.display, X.ButtonPress, 1)
        self.display.sync()
        time.sleep(0.2)
        for k in range(1, steps + 1):
            self.move(start[0] + (end[0] - start[0]) * k // steps,
                      start[1] + (end[1] - start[1]) * k // steps)
            time.sleep(0.03)
        time.sleep(0.2)
        xtest.fake_input(self.display, X.ButtonRelease, 1)
        self.display.sync()


class Window:
    """Where the program's window is: its client area found by its colour,
    its frame by the desktop's colour around it.

    Windows 10 keeps a window's resize borders invisible, and Qt takes them
    for invisible there; Wine, which says it is Windows 10, draws them, at
    the sides and the bottom. `shown` is the window as Windows 10 shows it:
    without them."""

    def __init__(self, picture, background):
        bounds = picture.bounds_of(PINK)
        check(bounds is not None, "no window of the program's colour on the screen")
        self.client = bounds
        self.outer = self.shown = None
        if background is not None:
            self.outer = _frame_around(picture, bounds, background)
            border = self.client[0] - self.outer[0]
            self.shown = (self.outer[0] + border, self.outer[1], self.outer[2] - border,
                          self.outer[3] - border)

    def at(self, control):
        """The screen position of a control's middle (client coordinates)."""
        x, y, w, h = control
        return self.client[0] + x + w // 2, self.client[1] + y + h // 2

    def inside(self, control, inset=6):
        """A point just inside a control's top-left corner (past its bevel)."""
        return self.client[0] + control[0] + inset, self.client[1] + control[1] + inset


def _frame_around(picture, client, background):
    """The outer rectangle: from the client area outwards to the desktop."""
    left, top, right, bottom = client
    mid_x, mid_y = (left + right) // 2, (top + bottom) // 2
    right_edge = picture.left + picture.width
    bottom_edge = picture.top + picture.height

    def walk(x, y, dx, dy):
        while picture.left <= x < right_edge and picture.top <= y < bottom_edge:
            if picture.at(x, y) == background:
                return x, y
            x, y = x + dx, y + dy
        return x, y

    outer_left = walk(left - 1, mid_y, -1, 0)[0] + 1
    outer_right = walk(right, mid_y, 1, 0)[0]
    outer_top = walk(mid_x, top - 1, 0, -1)[1] + 1
    outer_bottom = walk(mid_x, bottom, 0, 1)[1]
    return outer_left, outer_top, outer_right, outer_bottom


def size_of(rect):
    return rect[2] - rect[0], rect[3] - rect[1]


# --- processes and lines ------------------------------------------------------------

class Output:
    """A program's standard output, through a file: Wine's server may inherit
    a pipe and keep it open long after the program ended."""

    def __init__(self):
        self.file = tempfile.TemporaryFile()

    def text(self):
        self.file.seek(0)
        return self.file.read().decode("utf-8", "replace")

    def lines(self):
        return self.text().splitlines()

    def wait_for(self, pattern, timeout, process=None):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            for line in self.lines():
                if re.search(pattern, line):
                    return line
            if process is not None and process.poll() is not None:
                break
            time.sleep(0.1)
        return None


class Line:
    """The device end of a raw pseudo-terminal: the tty goes to Wine."""

    def __init__(self):
        self.master, self.slave = os.openpty()
        tty.setraw(self.master)
        tty.setraw(self.slave)
        self.tty = os.ttyname(self.slave)
        self.received = b""

    def read_for(self, seconds, until=None):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            if until is not None and self.received.endswith(until):
                return
            readable, _, _ = select.select([self.master], [], [], 0.05)
            if readable:
                try:
                    self.received += os.read(self.master, 256)
                except OSError:
                    return

    def close(self):
        os.close(self.master)
        os.close(self.slave)


class Wine:
    def __init__(self, args, env):
        self.args, self.env = args, env
        self.prefix = env["WINEPREFIX"]

    def run(self, *command, timeout=120):
        return subprocess.run([self.args.wine, *command], env=self.env, timeout=timeout,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode

    def start(self, *command, stdout=None, stderr=None, cwd=None):
        return subprocess.Popen([self.args.wine, *command], env=self.env, cwd=cwd,
                                stdin=subprocess.DEVNULL, stdout=stdout or subprocess.DEVNULL,
                                stderr=stderr or subprocess.DEVNULL)

    def output(self, *command):
        """What a Windows program printed, as text."""
        return subprocess.run([self.args.wine, *command], env=self.env, timeout=60,
                              stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL).stdout.decode("utf-8", "replace")

    def query(self, key):
        values = {}
        for line in self.output("reg", "query", key).splitlines():
            parts = re.split(r"\s{4}", line.strip())
            if len(parts) == 3:
                values[parts[0]] = parts[2]
        return values

    def server(self, *options):
        subprocess.run([self.args.wineserver, *options], env=self.env, timeout=60,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def com_link(self, number):
        return os.path.join(self.prefix, "dosdevices", "com%d" % number)


def start_xvfb():
    read_end, write_end = os.pipe()
    server = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0",
                               "%dx%dx24" % SCREEN, "-nolisten", "tcp"],
                              pass_fds=[write_end], stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)
    os.close(write_end)
    number = b""
    deadline = time.monotonic() + 20
    while not number.endswith(b"\n") and time.monotonic() < deadline:
        readable, _, _ = select.select([read_end], [], [], 0.5)
        if readable:
            chunk = os.read(read_end, 16)
            if not chunk:
                break
            number += chunk
    os.close(read_end)
    if not number.strip():
        server.kill()
        raise Failure("Xvfb did not start")
    return server, ":" + number.decode().strip()


def end(process, timeout=10):
    if process is None or process.poll() is not None:
        return
    process.terminate()
    try:
        process.wait(timeout)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


# --- the prefix -------------------------------------------------------------------------

def prepare_prefix(wine):
    """A virtual desktop of the screen's size and a Japanese font, as on a
    Japanese user's PC; then a fresh server, so that the desktop starts with
    them."""
    wine.server("-p")
    check(wine.run("wineboot", "-i", timeout=300) == 0, "wineboot failed")
    fonts = os.path.join(wine.prefix, "drive_c", "windows", "Fonts")
    for font in JAPANESE_FONTS + WINE_FONTS:
        if os.path.exists(font):
            shutil.copy(font, fonts)
    check(any(os.path.exists(os.path.join(fonts, os.path.basename(f))) for f in JAPANESE_FONTS),
          "no Japanese font to put into the prefix (fonts-noto-cjk)")
    wine.run("reg", "add", r"HKCU\Software\Wine\Explorer", "/v", "Desktop", "/d", "Default", "/f")
    wine.run("reg", "add", r"HKCU\Software\Wine\Explorer\Desktops", "/v", "Default",
             "/d", "%dx%d" % SCREEN, "/f")
    wine.server("-k")
    wine.server("-w")
    wine.server("-p")


def map_ports(wine, ports):
    """SERIALCOMM holds exactly `ports` ({value name: (number, tty)}), each
    COMn a link to its tty. Wine's own ports, this machine's real ones, go:
    nothing may open them."""
    # Any Wine program waits for the prefix's services, Wine's serial driver
    # among them, so its ports are all there once this returns.
    wine.run("reg", "delete", SERIALCOMM, "/va", "/f")
    dosdevices = os.path.join(wine.prefix, "dosdevices")
    for name in os.listdir(dosdevices):
        if re.fullmatch(r"com\d+", name):
            os.unlink(os.path.join(dosdevices, name))
    for value, (number, tty_path) in ports.items():
        os.symlink(tty_path, wine.com_link(number))
        wine.run("reg", "add", SERIALCOMM, "/v", value, "/d", "COM%d" % number, "/f")
    found = wine.query(SERIALCOMM)
    wanted = {value: "COM%d" % number for value, (number, _) in ports.items()}
    check(found == wanted, "SERIALCOMM holds %r, want %r" % (found, wanted))
    links = sorted(n for n in os.listdir(dosdevices) if re.fullmatch(r"com\d+", n))
    check(links == sorted("com%d" % number for number, _ in ports.values()),
          "the prefix maps other ports too: %s" % links)


# --- the checks -----------------------------------------------------------------------

def check_options(wine, program, version="1.0.0.0"):
    usage = "Usage: Tolvane [--dry-run] [--screenshots DIR] [--receiver-delay SECONDS]"
    for option, expected in (("--version", "Tolvane " + version), ("--help", usage)):
        out = Output()
        process = wine.start(program, option, stdout=out.file)
        check(process.wait(60) == 0, "%s: exit status %s" % (option, process.returncode))
        lines = out.lines()
        check(lines[:1] == [expected], "%s printed %r, want first %r" % (option, lines, expected))
    return "--version says \"Tolvane %s\", --help the usage" % version


def check_window_and_relay(wine, screen, program, window_order, pictures):
    gps, relay = Line(), Line()
    process = None
    try:
        map_ports(wine, {GPS_NAME: (GPS_PORT, gps.tty), RELAY_NAME: (RELAY_PORT, relay.tty)})
        out = Output()
        started = time.monotonic()
        process = wine.start(program, "--dry-run", stdout=out.file)
        # The start timer opens the receiver's port a second after start,
        # after the show handler listed the ports.
        check(out.wait_for(r"^Panel_start 待機$", 60, process),
              "reception did not start: %r" % out.lines())
        waiting = time.monotonic() - started
        time.sleep(0.5)

        picture = screen.take()
        background = picture.at(5, 5)
        window = Window(picture, background)
        picture.save_png(os.path.join(pictures, "compact.png"), _around(window.outer))
        shown = size_of(window.shown)
        check(shown == COMPACT, "compact view %r, want %r with its frame (Wine draws %r)" %
              (shown, COMPACT, size_of(window.outer)))
        check((window.shown[2], window.shown[3]) == (SCREEN[0] - GAPS[0], SCREEN[1] - GAPS[1]),
              "compact view at %r, want its bottom right %r from the screen's" %
              (window.shown, GAPS))
        check(picture.at(*window.inside(PANEL_START)) == OLIVE,
              "Panel_start is %r, want %r" % (picture.at(*window.inside(PANEL_START)), OLIVE))
        check(picture.at(*window.inside(PANEL_UTC)) == BLACK, "Panel_utc is not black")
        compact = window

        # An ordinary window, maximised over the whole desktop: ours stays
        # above it, first in the Z order. Wine's virtual desktop draws the
        # window that came last on top all the same, so the order is asked
        # of Windows' own window list, and the maximised one closed again.
        wine.run("start", "/max", "notepad.exe")
        order = []
        deadline = time.monotonic() + 20
        while not any("Notepad" in line for line in order) and time.monotonic() < deadline:
            time.sleep(0.5)
            order = wine.output(window_order).splitlines()
        titles = [line.split(" ", 1)[-1] for line in order]
        ours = next((i for i, t in enumerate(titles) if t.startswith("Tolvane")), None)
        other = next((i for i, t in enumerate(titles) if "Notepad" in t), None)
        check(ours is not None and other is not None, "windows: %r" % order)
        check(order[ours].startswith("TOPMOST ") and ours < other,
              "the window is not above the maximised one: %r" % order)
        wine.run("taskkill", "/im", "notepad.exe")
        deadline = time.monotonic() + 20
        while screen.take().bounds_of(PINK) != compact.client and time.monotonic() < deadline:
            time.sleep(0.5)

        # The expanded view keeps its place, and so reaches past the
        # screen's edges; a person drags it into view by its title bar.
        border = compact.client[0] - compact.outer[0]
        caption = compact.client[1] - compact.outer[1] - border
        # What Qt counts as the frame: the title bar and the top border.
        frame = (size_of(compact.shown)[0] - size_of(compact.client)[0],
                 size_of(compact.shown)[1] - size_of(compact.client)[1])
        screen.click(*compact.at(LABEL1), times=2)
        time.sleep(1.5)
        window = Window(screen.take(), None)
        check(window.client[:2] == compact.client[:2], "the expanded view moved to %r" %
              (window.client[:2],))
        title = (window.client[0] + 60, window.client[1] - caption // 2)
        target = ((SCREEN[0] - EXPANDED[0]) // 2, (SCREEN[1] - EXPANDED[1]) // 2 + frame[1])
        screen.drag(title, (title[0] + target[0] - window.client[0],
                            title[1] + target[1] - window.client[1]))
        time.sleep(1)
        picture = screen.take()
        window = Window(picture, None)
        expanded_client = (EXPANDED[0] - frame[0], EXPANDED[1] - frame[1])
        check(size_of(window.client) == expanded_client,
              "expanded view's client area %r, want %r (%r outside)" %
              (size_of(window.client), expanded_client, EXPANDED))
        picture.save_png(os.path.join(pictures, "expanded.png"),
                         _around((window.client[0] - border, window.client[1] - caption - border,
                                  window.client[2] + border, window.client[3] + border)))

        # Reception stopped, the relay selected again, ON and OFF: each
        # command opens the relay's port, sends its four bytes and closes it.
        screen.click(*window.at(BTN_GPS_STOP))
        time.sleep(0.5)
        screen.click(*window.at(BTN_SERIAL_SELECR))
        time.sleep(0.5)
        screen.click(*window.at(BTN_R_ON))
        relay.read_for(10, until=RELAY_ON)
        check(relay.received == RELAY_ON, "after ON the relay got %s" % relay.received.hex(" "))
        screen.click(*window.at(BTN_R_OFF))
        relay.read_for(10, until=RELAY_ON + RELAY_OFF)
        check(relay.received == RELAY_ON + RELAY_OFF,
              "after OFF the relay got %s" % relay.received.hex(" "))

        # The close button at the right end of the title bar.
        screen.click(window.client[2] - caption // 2, window.client[1] - caption // 2)
        relay.read_for(15, until=RELAY_ON + RELAY_OFF + RELAY_OFF)
        check(relay.received == RELAY_ON + RELAY_OFF + RELAY_OFF,
              "after the close the relay got %s" % relay.received.hex(" "))
        try:
            status = process.wait(30)
        except subprocess.TimeoutExpired:
            raise Failure("the program did not end when its window closed")
        check(status == 0, "the program ended with %d" % status)
        relay.read_for(1)
        gps.read_for(0.2)
        check(relay.received == RELAY_ON + RELAY_OFF + RELAY_OFF,
              "the relay got more: %s" % relay.received.hex(" "))
        check(gps.received == b"", "the receiver got %s" % gps.received.hex(" "))
        return ("compact window %dx%d at (%d, %d) (Wine draws %dx%d), reception started %.1f s "
                "after start, on top; expanded %dx%d in place; relay ON, OFF, OFF on close" %
                (size_of(compact.shown) + compact.shown[:2] + size_of(compact.outer) +
                 (waiting,) + EXPANDED))
    finally:
        end(process)
        gps.close()
        relay.close()


def _around(rect, margin=12):
    return (rect[0] - margin, rect[1] - margin, rect[2] + margin, rect[3] + margin)


class Receiver:
    """gps-sim (with `options`) on the receiver's port and a line on the
    relay's, both mapped into the prefix, for the runs that receive; no
    such run may write to the relay's line."""

    def __init__(self, wine, gps_sim, *options):
        self.relay = Line()
        self.ports_dir = tempfile.mkdtemp(prefix="tolvane-ports-")
        self.out = Output()
        self.sim = subprocess.Popen([gps_sim, "--port", "COM%d" % GPS_PORT, *options],
                                    env=dict(os.environ, TOLVANE_PORTS_DIR=self.ports_dir),
                                    stdin=subprocess.DEVNULL, stdout=self.out.file,
                                    stderr=subprocess.DEVNULL)
        try:
            first = self.out.wait_for(r"^COM\d+ /dev/", 30, self.sim)
            check(first, "gps-sim did not start")
            map_ports(wine, {GPS_NAME: (GPS_PORT, first.split()[1]),
                             RELAY_NAME: (RELAY_PORT, self.relay.tty)})
        except BaseException:
            self.close()
            raise

    def close(self):
        self.sim.send_signal(signal.SIGTERM)
        end(self.sim)
        self.relay.close()
        shutil.rmtree(self.ports_dir, ignore_errors=True)


def check_reception(wine, screen, program, gps_sim, pictures):
    gps = process = None
    try:
        gps = Receiver(wine, gps_sim)
        sim_out, relay = gps.out, gps.relay

        out = Output()
        process = wine.start(program, "--dry-run", stdout=out.file)
        check(out.wait_for(r"^Panel_start 待機$", 60, process),
              "reception did not start: %r" % out.lines())
        waiting = time.monotonic()
        result = out.wait_for(r"^Panel_start (成功|失敗)$", 40, process)
        if result is None:
            raise Failure("no clock setting within 40 s of the port's opening; the program "
                          "printed %r" % out.lines())
        screen.take().save_png(os.path.join(pictures, "success.png"),
                               _around(Window(screen.take(), None).client, 40))
        set_after = time.monotonic() - waiting
        check(result == "Panel_start 成功", "the dry-run clock failed: %r" % out.lines())
        try:
            status = process.wait(30)
        except subprocess.TimeoutExpired:
            raise Failure("the program did not end after the eighth sentence: %r" % out.lines())
        check(status == 0, "the program ended with %d" % status)

        lines = out.lines()
        check(lines[:1] == [NO_DELAY_LINE], "with no delay stored the program began with %r" %
              lines[:1])
        times = [line.split()[1] for line in lines if line.startswith("Panel_utc ")]
        set_lines = [line for line in lines if line.startswith("SetLocalTime ")]
        check(len(set_lines) == 1, "clock settings: %r" % set_lines)
        before = lines[:lines.index(set_lines[0])]
        check(sum(line.startswith("Panel_utc ") for line in before) == 5,
              "the clock was not set on the fifth valid sentence: %r" % lines)
        # The clock is moved by the offset taken as that sentence was
        # handled, once its burst is over: half a second into its second,
        # and the time the rest of the burst and the quiet after it took.
        setting = re.fullmatch(r"SetLocalTime \S+ (\d\d):(\d\d):(\d\d)\.(\d{3})", set_lines[0])
        fifth = [int(part) for part in times[4].split(":")]
        late = None
        if setting:
            h, m, s, ms = (int(part) for part in setting.groups())
            late = ((h * 60 + m) * 60 + s - (fifth[0] * 60 + fifth[1]) * 60 - fifth[2]) % 86400 \
                * 1000 + ms - 500
        check(late is not None and 0 <= late < 1500,
              "set %r, the fifth sentence showed %s" % (set_lines[0], times[4]))
        check(len(times) == 8, "%d valid sentences shown before the end, want 8" % len(times))
        # The close after the eighth sends OFF to the selected port: after the
        # GPS start, the receiver's.
        check(sim_out.wait_for(r"^received A0 01 00 A1$", 5),
              "the receiver's port did not get OFF at the close: %r" % sim_out.lines())
        relay.read_for(0.5)
        check(relay.received == b"", "the relay got %s" % relay.received.hex(" "))
        return "clock set on the fifth sentence (%s), %.1f s after the port opened; " \
               "ended after the eighth; OFF to the receiver's port" % (set_lines[0], set_after)
    finally:
        end(process)
        if gps is not None:
            gps.close()


def store_receiver_delay(wine, value):
    """ReceiverDelay in the registry, as an administrator stores it by hand."""
    wine.run("reg", "add", SETTINGS, "/v", "ReceiverDelay", "/t", "REG_SZ", "/d", value, "/f")
    stored = wine.query(SETTINGS).get("ReceiverDelay")
    check(stored == value, "ReceiverDelay in the registry is %r, want %r" % (stored, value))


def delete_receiver_delay(wine):
    """True once ReceiverDelay is gone, asked of the registry: once, here,
    the value outlived the delete after a failed run, and the checks after
    it read it."""
    for _ in range(3):
        wine.run("reg", "delete", SETTINGS, "/v", "ReceiverDelay", "/f")
        if "ReceiverDelay" not in wine.query(SETTINGS):
            return True
    return False


def check_receiver_delay(wine, program, gps_sim):
    gps = process = None
    try:
        gps = Receiver(wine, gps_sim, "--phase", RECEIVER_DELAY)
        store_receiver_delay(wine, RECEIVER_DELAY)
        out, err = Output(), Output()
        process = wine.start(program, "--dry-run", stdout=out.file, stderr=err.file)
        check(out.wait_for(r"^Clock offset ", 60, process),
              "no clock setting within a minute: %r %r" % (out.lines(), err.lines()))
        try:
            status = process.wait(30)
        except subprocess.TimeoutExpired:
            raise Failure("the program did not end after the eighth sentence: %r" % out.lines())
        check(status == 0, "the program ended with %d: %r" % (status, err.lines()))
        lines = out.lines()
        wanted = "Receiver delay %s s (%s)" % (RECEIVER_DELAY, SETTINGS_PLACE)
        check(lines[:1] == [wanted], "the program began with %r, want %r" % (lines[:1], wanted))
        set_lines = [line for line in lines if line.startswith("SetLocalTime ")]
        told = [line for line in lines if line.startswith("Clock offset ")]
        check(len(set_lines) == 1 and len(told) == 1 and
              lines.index(told[0]) == lines.index(set_lines[0]) + 1,
              "clock settings %r and offsets %r" % (set_lines, told))
        # At this phase the half-second rule lands within milliseconds too:
        # only its line on standard error tells it apart.
        check(err.lines() == [], "standard error: %r" % err.lines())
        offset = re.match(r"Clock offset ([+-]\d+\.\d{3}) s \(", told[0])
        check(offset and abs(float(offset.group(1))) <= OFFSET_BOUND,
              "%s, on a PC whose clock is right (bound %.3f s)" % (told[0], OFFSET_BOUND))

        # A value that cannot be a delay ends the start before any window.
        store_receiver_delay(wine, "abc")
        out, err = Output(), Output()
        process = wine.start(program, "--dry-run", stdout=out.file, stderr=err.file)
        try:
            status = process.wait(60)
        except subprocess.TimeoutExpired:
            raise Failure("with ReceiverDelay \"abc\" the program ran: %r" % out.lines())
        refusal = ('Tolvane: ReceiverDelay in %s is "abc"; it must be seconds from 0 to 0.999 '
                   'with up to three decimals, such as 0.137' % SETTINGS_PLACE)
        check(status == 2 and out.lines() == [] and err.lines() == [refusal],
              "with ReceiverDelay \"abc\": status %s, standard output %r, standard error %r" %
              (status, out.lines(), err.lines()))
        gps.relay.read_for(0.2)
        check(gps.relay.received == b"", "the relay got %s" % gps.relay.received.hex(" "))
    finally:
        end(process)
        if gps is not None:
            gps.close()
        # Whatever failed: the checks after this one run without a delay.
        deleted = delete_receiver_delay(wine)
    check(deleted, "ReceiverDelay was not deleted: %r" % wine.query(SETTINGS))
    return "%s, set once: %s; \"abc\" refused with status 2; the value deleted" % (
        lines[0], told[0])


def run_checks(tool, args, make_checks):
    """Runs the checks that make_checks(wine, screen) gives, in order, in the
    prefix of WINEPREFIX on a private X server; prints each one's result
    under the name `tool`. The exit status: 0 when all passed."""
    os.makedirs(args.pictures, exist_ok=True)
    if "WINEPREFIX" not in os.environ:
        print("%s: WINEPREFIX is not set" % tool, file=sys.stderr)
        return 2

    xvfb, name = start_xvfb()
    env = dict(os.environ, DISPLAY=name, WINEARCH="win64", WINEDEBUG="-all",
               WINEDLLOVERRIDES="mscoree=;mshtml=", TZ="Asia/Tokyo")
    env.pop("WAYLAND_DISPLAY", None)
    wine = Wine(args, env)
    failed = []
    try:
        started = time.monotonic()
        prepare_prefix(wine)
        print("%s: prefix ready in %.1f s" % (tool, time.monotonic() - started))
        for label, run in make_checks(wine, Screen(name)):
            started = time.monotonic()
            try:
                said = run()
                print("%s: %s: passed in %.1f s: %s" %
                      (tool, label, time.monotonic() - started, said))
            except (Failure, subprocess.TimeoutExpired, subprocess.CalledProcessError) as failure:
                print("%s: %s: FAILED after %.1f s: %s" %
                      (tool, label, time.monotonic() - started, failure), file=sys.stderr)
                failed.append(label)
            sys.stdout.flush()
    finally:
        wine.server("-k")
        end(xvfb)
    print("%s: pictures in %s" % (tool, args.pictures))
    return 1 if failed else 0


def main():
    parser = argparse.ArgumentParser()
    for option in ("--program", "--wine", "--wineserver", "--gps-sim", "--window-order",
                   "--pictures"):
        parser.add_argument(option, required=True)
    args = parser.parse_args()
    return run_checks("program_under_wine", args, lambda wine, screen: (
        ("options", lambda: check_options(wine, args.program)),
        ("window and relay", lambda: check_window_and_relay(
            wine, screen, args.program, args.window_order, args.pictures)),
        ("reception", lambda: check_reception(wine, screen, args.program, args.gps_sim,
                                              args.pictures)),
        ("receiver delay", lambda: check_receiver_delay(wine, args.program, args.gps_sim)),
    ))


if __name__ == "__main__":
    sys.exit(main())
