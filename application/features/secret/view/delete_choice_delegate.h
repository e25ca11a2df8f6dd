#pragma once

#include <QStyledItemDelegate>

namespace ostrel {

// Paints the delete sheet's lines from the theme (each secret's lines on one rounded
// panel) and ticks a line on a click or Space.
class DeleteChoiceDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    static constexpr int kLineHeight = 48;
    // The profile lines sit this much further in than the everywhere line.
    static constexpr int kIndent = 28;

    using QStyledItemDelegate::QStyledItemDelegate;

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;
};

}  // namespace ostrel
