#include "frm_main_platform.h"

std::string_view WindowPlatform(const PlatformEnvironment& environment) {
  if (!environment.qtQpaPlatform.empty() || environment.platformOption ||
      environment.display.empty()) {
    return {};
  }
  // Qt itself goes by the session type; a Wayland display says as much.
  const bool wayland = !environment.waylandDisplay.empty() || environment.sessionType == "wayland";
  return wayland ? "xcb" : std::string_view{};
}
