// On Windows the program runs as administrator, so whatever it loads runs
// with the right to set the clock: before QApplication is made it narrows
// what can load to its own folder and System32. On Linux the program never
// runs privileged (it refuses to) and does nothing here: users there choose
// Qt's platform and plugins as they like.
#pragma once

// Call first thing in main(), before QApplication. Returns 0 to go on, or
// the status to end with, having said why on standard error: 2 when the
// command line names a platform, plugin path, plugin, theme or style, 1 when
// the DLL search cannot be narrowed or the program's folder is unknown.
int LoadOnlyOwnCode(int argc, char** argv);
