// The two control kinds of the window that plain Qt widgets don't cover:
// a label that reports double-clicks, and a status panel (a bevelled label
// with its own background) whose caption changes can be watched.
#pragma once

#include <QColor>
#include <QLabel>
#include <QString>

class QMouseEvent;

class TDblClickLabel : public QLabel {
  Q_OBJECT

 public:
  using QLabel::QLabel;

 signals:
  void doubleClicked();

 protected:
  void mouseDoubleClickEvent(QMouseEvent* event) override;
};

class TPanel : public QLabel {
  Q_OBJECT

 public:
  using QLabel::QLabel;

  // Sets the text; captionChanged follows when it differs from the old one.
  void SetCaption(const QString& caption);
  // The background colour; font and text colour stay as the layout has them.
  void SetColor(const QColor& color);

 signals:
  void captionChanged(const QString& caption);
};
