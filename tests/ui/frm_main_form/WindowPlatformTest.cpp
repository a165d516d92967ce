// Which of Qt's platforms the window asks for before the application starts.
#include <gtest/gtest.h>

#include <ostream>
#include <string_view>

#include "frm_main_platform.h"

namespace {

// One session as the program might find it and the platform name wanted for it. An empty expected
// string means the choice is left to Qt, so only "xcb" and "offscreen" are real requests.
struct PlatformCase {
  const char* what;
  PlatformEnvironment environment;
  std::string_view expected;
};

// GoogleTest finds this by argument-dependent lookup and labels a failing row with its text
// instead of dumping the struct's bytes.
void PrintTo(const PlatformCase& c, std::ostream* out) { *out << c.what; }

class WindowPlatformTest : public ::testing::TestWithParam<PlatformCase> {};

TEST_P(WindowPlatformTest, XcbOnWaylandWithAnXServerOffscreenForAServiceNeverAgainstTheUser) {
  EXPECT_EQ(WindowPlatform(GetParam().environment), GetParam().expected);
}

// Each environment lists QT_QPA_PLATFORM, the Wayland display, the session type and the X display,
// then two flags, -platform given and unattended, which are off where a row omits them. A Wayland
// sign plus an X display gives "xcb"; take ":0" away and the same session gives "". A user's
// choice outranks both requests, even for an unattended run without a display.
INSTANTIATE_TEST_SUITE_P(
    Sessions, WindowPlatformTest,
    ::testing::Values(
        PlatformCase{"wayland display and XWayland", {"", "wayland-0", "", ":0"}, "xcb"},
        PlatformCase{"wayland session and XWayland", {"", "", "wayland", ":1"}, "xcb"},
        PlatformCase{"both, as a desktop sets them", {"", "wayland-0", "wayland", ":0"}, "xcb"},
        // Qt's own choice.
        PlatformCase{"X11 session", {"", "", "x11", ":0"}, ""},
        PlatformCase{"no session type", {"", "", "", ":0"}, ""},
        PlatformCase{"wayland without an X server", {"", "wayland-0", "wayland", ""}, ""},
        PlatformCase{"nothing at all", {"", "", "", ""}, ""},
        // The user's choice stands.
        PlatformCase{"QT_QPA_PLATFORM wayland", {"wayland", "wayland-0", "wayland", ":0"}, ""},
        PlatformCase{"QT_QPA_PLATFORM offscreen", {"offscreen", "wayland-0", "", ":0"}, ""},
        PlatformCase{"QT_QPA_PLATFORM xcb", {"xcb", "wayland-0", "", ":0"}, ""},
        PlatformCase{"-platform on the command line", {"", "wayland-0", "wayland", ":0", true}, ""},
        // Unattended: offscreen only where there is no display of any kind.
        PlatformCase{"unattended, a service", {"", "", "", "", false, true}, "offscreen"},
        PlatformCase{"unattended at an X desktop", {"", "", "x11", ":0", false, true}, ""},
        PlatformCase{
            "unattended on Wayland alone", {"", "wayland-0", "wayland", "", false, true}, ""},
        PlatformCase{"unattended, the user's choice", {"xcb", "", "", "", false, true}, ""},
        PlatformCase{"unattended, -platform", {"", "", "", "", true, true}, ""}));

}  // namespace
