#!/usr/bin/env python3
"""Prints the NSIS macros InstallFiles and UninstallFiles for a folder.

nsis_files.py FOLDER > files.nsh

InstallFiles puts every file of FOLDER into the same place under $INSTDIR;
UninstallFiles deletes exactly those files, then their folders (deepest
first, each only if it is empty), so that the uninstaller never removes
what it did not install.
"""

import os
import sys


def main():
    folder = os.path.abspath(sys.argv[1])
    directories, files = [], []
    for base, subdirs, names in os.walk(folder):
        subdirs.sort()
        relative = os.path.relpath(base, folder)
        if relative != ".":
            directories.append(relative)
        files.extend(os.path.normpath(os.path.join(relative, n)) for n in sorted(names))

    def inside(relative):
        return "$INSTDIR" if relative == "." else "$INSTDIR\\" + relative.replace("/", "\\")

    for path in [folder] + directories + files:
        if '"' in path or "$" in path:
            sys.exit("nsis_files.py: a name NSIS would misread: %s" % path)

    out = ["!macro InstallFiles"]
    for directory in ["."] + directories:
        out.append('  SetOutPath "%s"' % inside(directory))
        for f in files:
            if os.path.dirname(f) == ("" if directory == "." else directory):
                out.append('  File "%s"' % os.path.join(folder, f))
    out.append("!macroend")
    out.append("!macro UninstallFiles")
    out.extend('  Delete "%s"' % inside(f) for f in files)
    out.extend('  RMDir "%s"' % inside(d) for d in sorted(directories, key=lambda d: -d.count("/")))
    out.append("!macroend")
    print("\n".join(out))


if __name__ == "__main__":
    main()
