// The control kinds of the window that plain Qt widgets don't cover: a
// label that reports double-clicks, a status panel (a bevelled label with its
// own background) whose caption changes can be watched, and a list box whose
// one selection the user cannot take away.
#pragma once

#include <QColor>
#include <QItemSelectionModel>
#include <QLabel>
#include <QListWidget>
#include <QString>

class QEvent;
class QModelIndex;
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

// A list box of one selection: a click or a key moves the selection, but
// never clears it (Ctrl+click or Ctrl+Space on the selected item would, in a
// plain Qt list). The program itself still sets any selection, none included.
class TListBox : public QListWidget {
  Q_OBJECT

 public:
  using QListWidget::QListWidget;

 protected:
  [[nodiscard]] QItemSelectionModel::SelectionFlags selectionCommand(
      const QModelIndex& index, const QEvent* event) const override;
};
