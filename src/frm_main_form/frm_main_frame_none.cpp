// Where there is no X11 (Windows): Qt knows the frame from the system at once.
#include "frm_main_frame.h"

std::optional<QMargins> WindowManagerFrame(QWidget& /*window*/) { return std::nullopt; }

void WatchWindowManagerFrame(QWidget& /*window*/, const std::function<void()>& /*changed*/) {}
