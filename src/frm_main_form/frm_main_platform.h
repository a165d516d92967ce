// Which of Qt's platforms the window runs on, chosen before the application
// object exists. A pure function of the environment, with table tests.
#pragma once

#include <string_view>

struct PlatformEnvironment {
  std::string_view qtQpaPlatform;   // QT_QPA_PLATFORM
  std::string_view waylandDisplay;  // WAYLAND_DISPLAY
  std::string_view sessionType;     // XDG_SESSION_TYPE
  std::string_view display;         // DISPLAY
  bool platformOption = false;      // -platform on the command line
  bool unattended = false;          // a run nobody watches (--unattended)
};

// "xcb" on a Wayland session that has an X server (XWayland): Qt's Wayland
// platform ignores the window's placement and its staying on top, and X11
// keeps both. "offscreen" for an unattended run with no display at all (a
// service at boot), which would otherwise end before its start. Empty
// everywhere else, and always where the user chose a platform: Qt's own
// choice then stands.
std::string_view WindowPlatform(const PlatformEnvironment& environment);
