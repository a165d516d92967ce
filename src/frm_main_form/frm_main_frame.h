// The window manager's frame around the window, where the platform tells it
// apart from Qt (X11: _NET_FRAME_EXTENTS). Qt learns an X11 frame only once
// the window is mapped and framed; the window's stored sizes and placement
// are outer ones, so the window asks the manager itself, before it maps.
#pragma once

#include <QMargins>
#include <functional>
#include <optional>

class QWidget;

// The frame the window manager puts around the top-level `window`, or will
// put once it maps it: where the manager can say before mapping
// (_NET_REQUEST_FRAME_EXTENTS) it is asked, once per window, and given a
// moment to answer. None where no manager says (no window manager, not on
// X11, offscreen): Qt's own frame margins are all there is then.
std::optional<QMargins> WindowManagerFrame(QWidget& window);

// Runs `changed` on the main thread, after the event that told, whenever the
// window manager changes the frame of `window`; for the window's lifetime.
void WatchWindowManagerFrame(QWidget& window, const std::function<void()>& changed);
