#pragma once

#include <QStyledItemDelegate>

namespace ostrel {

// Paints one search hit from the theme: a folder or document icon, the title, and its
// path (with the matched field) below it.
class SearchHitDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    static constexpr int kRowHeight = 56;

    using QStyledItemDelegate::QStyledItemDelegate;

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

}  // namespace ostrel
