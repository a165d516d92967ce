// The window's two views and its place: outer sizes (frame and title bar
// included) that hold whatever frame the window manager gives, and the
// compact view's place at the display's bottom right, which follows the
// window when someone else moves it.
#include <QEvent>
#include <QPoint>
#include <QRect>
#include <QWindow>

#include "frm_main_form.h"

namespace {

constexpr int kCompactWidth = 453;
constexpr int kCompactHeight = 299;
constexpr int kExpandedWidth = 653;
constexpr int kExpandedHeight = 687;
// Distance of the compact window from the right and bottom display edges.
constexpr int kRightGap = 10;
constexpr int kBottomGap = 30;

}  // namespace

void Tform_main::CompactView() { SetOuterSize(kCompactWidth, kCompactHeight); }

void Tform_main::ExpandedView() { SetOuterSize(kExpandedWidth, kExpandedHeight); }

void Tform_main::PlaceAtBottomRight() {
  const QSize screen = seams_.screenSize();
  placedAt_ = QPoint(screen.width() - view_.width() - kRightGap,
                     screen.height() - view_.height() - kBottomGap);
  FitView();
}

QSize Tform_main::OuterSize() { return size().grownBy(FrameMargins()); }

QMargins Tform_main::FrameMargins() {
  if (const auto extents = seams_.frameExtents(*this)) {
    return *extents;
  }
  // Offscreen and on Windows Qt knows the frame from the start; on X11 only
  // once the window manager framed the window.
  const QWindow* handle = windowHandle();
  return handle != nullptr ? handle->frameMargins() : QMargins();
}

void Tform_main::SetOuterSize(int width, int height) {
  view_ = QSize(width, height);
  FitView();
}

void Tform_main::FitView() {
  if (view_.isEmpty()) {
    return;
  }
  const QMargins frame = FrameMargins();
  const QSize client = view_.shrunkBy(frame);
  fitting_ = true;
  viewFrame_ = frame;
  setFixedSize(client);
  // Qt's own idea of the frame may still be none: the inner area is placed
  // where this frame puts the outer top-left.
  if (placedAt_) {
    setGeometry(QRect(*placedAt_ + QPoint(frame.left(), frame.top()), client));
  }
  fitting_ = false;
}

void Tform_main::FrameChanged() {
  if (fitting_ || view_.isEmpty()) {
    return;
  }
  const QMargins frame = FrameMargins();
  if (frame != viewFrame_) {
    FitView();
  } else if (placedAt_) {
    // The same frame elsewhere: someone moved the window, and it stays there.
    placedAt_ = geometry().topLeft() - QPoint(frame.left(), frame.top());
  }
}

bool Tform_main::event(QEvent* event) {
  const bool handled = QWidget::event(event);
  if (event->type() == QEvent::Move || event->type() == QEvent::Resize) {
    FrameChanged();
  }
  return handled;
}
