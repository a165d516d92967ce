/*
 * Takes a picture of the window as the screen would show it. WindowPicture grabs the widget's own
 * area and returns it unchanged unless Qt draws offscreen. There it makes an image larger by
 * kDrawnFrame, has DrawFrame paint border, title bar and button, and lays the grabbed area into
 * the opening. Both functions measure by kDrawnFrame, so bar and opening stay in step.
 */
#include "frm_main_picture.h"

#include <QColor>
#include <QFont>
#include <QGuiApplication>
#include <QLinearGradient>
#include <QPainter>
#include <QPixmap>
#include <QRect>
#include <QWidget>

namespace {

// The title bar's colours, taken from openbox's default theme.
const QColor kBorder(0x58, 0x5a, 0x5d);
const QColor kTitleTop(0xad, 0xd3, 0xff);
const QColor kTitleBottom(0x7a, 0x9f, 0xce);
const QColor kTitleLine(0x4e, 0x76, 0xa8);
const QColor kButtonEdge(0x49, 0x67, 0x8b);
const QColor kGlyph(0xf4, 0xf5, 0xf6);

void DrawFrame(QPainter& painter, const QSize& outer, const QString& title) {
  // Covers the whole image, which the caller needs because a new QImage starts uninitialised.
  painter.fillRect(QRect(QPoint(0, 0), outer), kBorder);
  // Inside the border: the bar, and a line under it.
  const QRect bar(1, 1, outer.width() - 2, kDrawnFrame.top() - 2);
  QLinearGradient shade(bar.topLeft(), bar.bottomLeft());
  shade.setColorAt(0, kTitleTop);
  shade.setColorAt(1, kTitleBottom);
  painter.fillRect(bar, shade);
  // With a top margin of 20 the bar fills rows 1 to 18, this line is row 19 and the window starts
  // at row 20.
  painter.fillRect(QRect(bar.left(), bar.bottom() + 1, bar.width(), 1), kTitleLine);

  // The one button of a tool window: close.
  constexpr int kButton = 12;
  const QRect button(bar.right() - 4 - kButton + 1, bar.top() + (bar.height() - kButton) / 2,
                     kButton, kButton);
  painter.setPen(kButtonEdge);
  // A one-pixel pen draws one pixel beyond the rectangle's width and height, hence the -1.
  painter.drawRect(button.adjusted(0, 0, -1, -1));
  // The theme's cross, pixel for pixel.
  static constexpr const char* kCross[] = {"XX..XX", "XXXXXX", ".XXXX.",
                                           ".XXXX.", "XXXXXX", "XX..XX"};
  for (int y = 0; y < 6; ++y) {
    for (int x = 0; x < 6; ++x) {
      if (kCross[y][x] == 'X') {
        painter.fillRect(button.left() + 3 + x, button.top() + 3 + y, 1, 1, kGlyph);
      }
    }
  }

  QFont font(QStringLiteral("Sans"));
  font.setPixelSize(12);
  painter.setFont(font);
  painter.setPen(Qt::white);
  painter.drawText(bar.adjusted(kButton + 8, 0, -(kButton + 8), 0), Qt::AlignCenter, title);
}

}  // namespace

bool DrawnOffscreen() { return QGuiApplication::platformName() == QStringLiteral("offscreen"); }

QImage WindowPicture(QWidget& window) {
  QImage inside = window.grab().toImage();
  if (!DrawnOffscreen()) {
    return inside;
  }
  const QSize outer = inside.size().grownBy(kDrawnFrame);
  QImage picture(outer, QImage::Format_RGB32);
  QPainter painter(&picture);
  DrawFrame(painter, outer, window.windowTitle());
  painter.drawImage(QPoint(kDrawnFrame.left(), kDrawnFrame.top()), inside);
  // Painting has to end before the image is returned.
  painter.end();
  return picture;
}
