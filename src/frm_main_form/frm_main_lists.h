// The window's list boxes as its handlers use them (ItemIndex), and the
// window's texts, which the text helpers take as UTF-16.
#pragma once

#include <QListWidget>
#include <QString>
#include <string>

// A list box's ItemIndex: the selected row, -1 for none.
inline int ItemIndex(const QListWidget* list) {
  const QListWidgetItem* item = list->currentItem();
  return (item != nullptr && item->isSelected()) ? list->currentRow() : -1;
}

// A list box's ItemIndex := index: the row becomes current and selected.
inline void SetItemIndex(QListWidget* list, int index) { list->setCurrentRow(index); }

inline std::u16string ToU16(const QString& text) { return text.toStdU16String(); }

inline QString FromU16(const std::u16string& text) { return QString::fromStdU16String(text); }
