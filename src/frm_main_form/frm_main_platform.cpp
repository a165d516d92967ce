#include "frm_main_platform.h"

std::string_view WindowPlatform(const PlatformEnvironment& environment) {
  if (!environment.qtQpaPlatform.empty() || environment.platformOption) {
    return {};
  }
  if (environment.display.empty()) {
    const bool noDisplay = environment.waylandDisplay.empty();
    return environment.unattended && noDisplay ? "offscreen" : std::string_view{};
  }
  // Qt itself goes by the session type; a Wayland display says as much.
  const bool wayland = !environment.waylandDisplay.empty() || environment.sessionType == "wayland";
  return wayland ? "xcb" : std::string_view{};
}
