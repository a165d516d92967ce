#include "frm_main_widgets.h"

#include <QMouseEvent>
#include <QRegularExpression>

void TDblClickLabel::mouseDoubleClickEvent(QMouseEvent* event) {
  QLabel::mouseDoubleClickEvent(event);
  emit doubleClicked();
}

void TPanel::SetCaption(const QString& caption) {
  if (caption == text()) {
    return;
  }
  setText(caption);
  emit captionChanged(caption);
}

void TPanel::SetColor(const QColor& color) {
  // The colour lives in the style sheet beside the font, so that is where it
  // has to change; a palette change would be overridden by the sheet.
  static const QRegularExpression background(QStringLiteral("background-color\\s*:[^;]*;?"));
  QString sheet = styleSheet();
  sheet.remove(background);
  if (!sheet.isEmpty() && !sheet.endsWith(QLatin1Char('\n'))) {
    sheet += QLatin1Char('\n');
  }
  sheet += QStringLiteral("background-color: rgb(%1, %2, %3);")
               .arg(color.red())
               .arg(color.green())
               .arg(color.blue());
  setStyleSheet(sheet);
}

QItemSelectionModel::SelectionFlags TListBox::selectionCommand(const QModelIndex& index,
                                                               const QEvent* event) const {
  const QItemSelectionModel::SelectionFlags command = QListWidget::selectionCommand(index, event);
  if (selectionMode() == QAbstractItemView::SingleSelection &&
      (command & (QItemSelectionModel::Deselect | QItemSelectionModel::Toggle)) != 0) {
    return QItemSelectionModel::NoUpdate;
  }
  return command;
}
