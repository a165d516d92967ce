// Built into the program only under the thread sanitizer. Qt's libraries are
// not built for it: their locks and atomics are invisible to it, so what
// they hand between threads (a queued call from a port's thread to the
// window's, the event it posts and frees) looks like a race. Only calls
// made from these libraries are ignored; our own code stays checked. Every
// run carries them, whoever starts it and from wherever.
extern "C" const char* __tsan_default_suppressions() {
  return "called_from_lib:libQt6Core.so.6\n"
         "called_from_lib:libQt6Gui.so.6\n"
         "called_from_lib:libQt6Widgets.so.6\n"
         "called_from_lib:libQt6XcbQpa.so.6\n"
         "called_from_lib:libQt6DBus.so.6\n"
         "called_from_lib:libxcb.so.1\n"
         "called_from_lib:libglib-2.0.so.0\n";
}
