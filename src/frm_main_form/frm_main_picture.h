// Pictures of the window as a user sees it on the screen. Under a window
// manager (and on Windows) the frame is the system's and the window's area
// is what the view leaves inside it. Offscreen there is no window manager:
// Qt's own frame of 2 pixels would leave the compact view taller than any
// user sees it, with the top of the relay's row under the panels. Offscreen
// the window is therefore laid out for, and drawn inside, a frame like a
// window manager's.
#pragma once

#include <QImage>
#include <QMargins>

class QWidget;

// The frame drawn offscreen: a border of 1 pixel and a title bar above the
// window's area, 20 pixels in all, as openbox's default theme frames it
// (the end-to-end suite keeps pictures of that).
inline constexpr QMargins kDrawnFrame{1, 20, 1, 1};

// Whether Qt draws offscreen: then the window is to be laid out for
// kDrawnFrame (FormSeams::frameExtents), which no window manager tells.
bool DrawnOffscreen();

// What the screen shows of `window`: offscreen, the window inside the drawn
// frame with its title and a close button; elsewhere the window's own area,
// which the system frames itself.
QImage WindowPicture(QWidget& window);
