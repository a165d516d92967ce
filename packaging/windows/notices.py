#!/usr/bin/env python3
"""Writes THIRD-PARTY-NOTICES.txt for the Windows folder, from what is in it.

notices.py --folder DIR --qt-prefix DIR --version V --nm NM --compiler CXX
           [--output FILE]

Every .exe and .dll in the folder must be accounted for: Tolvane.exe is
ours; a DLL that is byte for byte one of the Qt prefix's is Qt's; one that
is byte for byte the compiler's own runtime DLL comes from the Debian
package that holds it (dpkg). Anything else stops the script. What each file
contains is read from its symbol table (so it runs before the folder is
stripped): the bundled libraries inside Qt's DLLs (third-party.json beside
this script lists the ones Qt may bundle and the symbols that show each),
the C++ runtime linked into Tolvane.exe, and MinGW-w64's start-up code.
A table entry whose DLL is shipped but whose symbols are not there is left
out and said on standard error; one whose version string (where the library
carries one) is not in the DLL stops the script.
"""

import argparse
import filecmp
import json
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
COMMON_LICENSES = "/usr/share/common-licenses"


class Unknown(Exception):
    pass


def pe_files(folder):
    found = []
    for base, _, names in os.walk(folder):
        for name in names:
            if name.lower().endswith((".dll", ".exe")):
                found.append(os.path.relpath(os.path.join(base, name), folder))
    return sorted(found)


def windows_path(relative):
    return relative.replace("/", "\\")


def symbols(nm, path):
    """The names in a PE file's symbol table, demangled."""
    out = subprocess.run([nm, "-C", path], check=True, stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE, text=True).stdout
    names = [line.split(" ", 2)[2] for line in out.splitlines() if line.count(" ") >= 2]
    if not names:
        raise Unknown("%s has no symbol table: run this before stripping" % path)
    return names


def qt_file(qt_prefix, path):
    """The Qt prefix's file that `path` is a copy of, or None."""
    name = os.path.basename(path)
    for base, _, names in os.walk(qt_prefix):
        if name in names and filecmp.cmp(os.path.join(base, name), path, shallow=False):
            return os.path.join(base, name)
    return None


def runtime_package(compiler, path):
    """(package, its source package and version) of the compiler's runtime
    DLL that `path` is a copy of, or None."""
    name = os.path.basename(path)
    own = subprocess.run([compiler, "-print-file-name=" + name], check=True,
                         stdout=subprocess.PIPE, text=True).stdout.strip()
    if not os.path.isabs(own) or not filecmp.cmp(own, path, shallow=False):
        return None
    own = os.path.realpath(own)
    owner = subprocess.run(["dpkg", "-S", own], check=True, stdout=subprocess.PIPE,
                           text=True).stdout.split(":", 1)[0]
    source = subprocess.run(["dpkg-query", "-W", "-f=${source:Package} source package, version "
                             "${source:Version} (its binary package ${Package} ${Version})", owner],
                            check=True, stdout=subprocess.PIPE, text=True).stdout
    return owner, source


def qt_build(qt_prefix):
    """Qt's source package and version, and the options it was built with,
    as scripts/qt-mingw recorded them."""
    with open(os.path.join(qt_prefix, "tolvane-qt-mingw.stamp"), encoding="utf-8") as stamp:
        source, _, options = stamp.read().partition(";")
    return source.strip(), options.split()


def has_any(names, wanted):
    return any(any(w in name for name in names) for w in wanted)


def has_string(path, strings):
    with open(path, "rb") as f:
        data = f.read()
    return any(s.encode() in data or s.encode("utf-16-le") in data for s in strings)


def indent(text, by="   "):
    return "\n".join((by + line) if line else "" for line in text.splitlines())


def main():
    parser = argparse.ArgumentParser()
    for option in ("--folder", "--qt-prefix", "--version", "--nm", "--compiler"):
        parser.add_argument(option, required=True)
    parser.add_argument("--output")
    args = parser.parse_args()

    with open(os.path.join(HERE, "third-party.json"), encoding="utf-8") as table:
        bundled = json.load(table)

    files = pe_files(args.folder)
    qt, runtime, program = [], {}, None
    for relative in files:
        path = os.path.join(args.folder, relative)
        if relative == "Tolvane.exe":
            program = relative
        elif qt_file(args.qt_prefix, path):
            qt.append(relative)
        else:
            package = runtime_package(args.compiler, path)
            if package is None:
                raise Unknown("%s is neither ours, nor Qt's from %s, nor the compiler's runtime: "
                              "say in packaging/windows/notices.py what it is" %
                              (relative, args.qt_prefix))
            runtime.setdefault(package, []).append(relative)
    if program is None:
        raise Unknown("no Tolvane.exe in %s" % args.folder)
    names = {relative: symbols(args.nm, os.path.join(args.folder, relative)) for relative in files}

    texts = []  # licence files, each once, in order of first mention

    def licence(*paths):
        for path in paths:
            if path not in texts:
                texts.append(path)

    out = []
    say = out.append
    say("Tolvane %s for Windows: third-party software" % args.version)
    say("")
    say("Tolvane itself is under the MIT licence (LICENSE.txt). This folder also holds the")
    say("software below, each part under its own licence; their full texts follow at the end.")
    say("This list was made from the files of this folder when it was built.")

    # --- Qt -------------------------------------------------------------------
    source, options = qt_build(args.qt_prefix)
    say("")
    say("1. Qt")
    say("")
    say("   Files: " + ", ".join(windows_path(f) for f in qt))
    say("   Licence: GNU Lesser General Public License version 3 (LGPL-3.0-only); see also the")
    say("   GNU General Public License version 3, which it builds on.")
    say("   Copyright (C) The Qt Company Ltd. and other contributors.")
    package, _, version = source.partition(" ")
    say("   Source: Debian's %s source package, version %s" % (package, version))
    say("   (apt-get source %s=%s), cross-built for 64-bit Windows with MinGW-w64 by" %
        (package, version))
    say("   scripts/qt-mingw in Tolvane's sources, with these options:")
    for option in options:
        say("     " + option)
    say("   Qt is linked dynamically: these DLLs may be replaced by your own build of the same")
    say("   Qt version and options.")
    licence(os.path.join(COMMON_LICENSES, "LGPL-3"), os.path.join(COMMON_LICENSES, "GPL-3"))

    # --- what Qt bundles ---------------------------------------------------------
    say("")
    say("2. Libraries and code that this Qt build carries inside its DLLs")
    number = 0
    for entry in bundled:
        inside = entry["in"]
        if inside not in qt:
            continue
        path = os.path.join(args.folder, inside)
        found = has_any(names[inside], entry.get("symbols", [])) or \
            has_string(path, entry.get("strings", []))
        if not found:
            print("notices: %s is not in this build's %s" % (entry["name"], inside),
                  file=sys.stderr)
            continue
        if "version_string" in entry and not has_string(path, [entry["version_string"]]):
            raise Unknown("%s in %s is not version %s (no \"%s\" in it): third-party.json is "
                          "out of date" % (entry["name"], inside, entry["version"],
                                           entry["version_string"]))
        number += 1
        say("")
        version = " " + entry["version"] if entry["version"] else ""
        say("2.%d. %s%s (in %s)" % (number, entry["name"], version, inside))
        say("   Licence: " + entry["licence"])
        if entry["copyright"]:
            say(indent(entry["copyright"]))
        licence(*(os.path.join(HERE, "licenses", f) for f in entry["licence_files"]))

    # --- MinGW-w64 runtime ---------------------------------------------------------
    say("")
    say("3. The MinGW-w64 runtime")
    number = 0
    gcc = [f for (owner, _), shipped in runtime.items() for f in shipped
           if f.lower().startswith(("libstdc++", "libgcc"))]
    static = has_any(names[program], ["std::", "_Unwind_"])
    if gcc or static:
        number += 1
        where = [windows_path(f) for f in gcc] + (["linked into Tolvane.exe"] if static else [])
        sources = sorted({src for (owner, src), shipped in runtime.items()
                          if any(f in gcc for f in shipped)})
        say("")
        say("3.%d. GCC's runtime libraries, libstdc++ and libgcc (%s)" % (number, ", ".join(where)))
        say("   Licence: GNU General Public License version 3 with the GCC Runtime Library")
        say("   Exception, version 3.1.")
        say("   Copyright (C) Free Software Foundation, Inc.")
        if sources:
            say("   Source: Debian's " + ", ".join(sources))
        licence(os.path.join(COMMON_LICENSES, "GPL-3"),
                os.path.join(HERE, "licenses", "GCC-exception-3.1.txt"))
    threads = [f for shipped in runtime.values() for f in shipped
               if f.lower().startswith("libwinpthread")]
    static_threads = has_any(names[program], ["pthread_create"])
    if threads or static_threads:
        number += 1
        where = [windows_path(f) for f in threads] + \
            (["linked into Tolvane.exe"] if static_threads else [])
        sources = sorted({src for (owner, src), shipped in runtime.items()
                          if any(f in threads for f in shipped)})
        say("")
        say("3.%d. MinGW-w64 winpthreads (%s)" % (number, ", ".join(where)))
        say("   Licence: MIT, and BSD-3-Clause for its pthread.h")
        if sources:
            say("   Source: Debian's " + ", ".join(sources))
        licence(os.path.join(HERE, "licenses", "winpthreads.txt"))
    startup = [windows_path(f) for f in files
               if has_any(names[f], ["mainCRTStartup", "DllMainCRTStartup"])]
    if startup:
        number += 1
        say("")
        say("3.%d. MinGW-w64's C runtime start-up code (in every program and DLL built with it:"
            % number)
        say("   %s)" % ", ".join(startup))
        say("   Licence: Zope Public License 2.1, and public domain")
        licence(os.path.join(HERE, "licenses", "mingw-w64-crt-ZPL-2.1.txt"))
    leftover = set(f for shipped in runtime.values() for f in shipped) - set(gcc) - set(threads)
    if leftover:
        raise Unknown("runtime DLLs not described: %s" % ", ".join(sorted(leftover)))

    # --- the texts ----------------------------------------------------------------------
    say("")
    say("Licence texts")
    for path in texts:
        say("")
        say("=" * 78)
        say(os.path.basename(path))
        say("=" * 78)
        say("")
        with open(path, encoding="utf-8") as text:
            say(text.read().rstrip("\n"))
    result = "\n".join(out) + "\n"
    if args.output:
        with open(args.output, "w", encoding="utf-8", newline="\r\n") as f:
            f.write(result)
    else:
        sys.stdout.write(result)
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except (Unknown, subprocess.CalledProcessError, OSError) as error:
        print("notices: %s" % error, file=sys.stderr)
        sys.exit(1)
