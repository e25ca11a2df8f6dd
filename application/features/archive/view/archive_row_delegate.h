#pragma once

#include <QStyledItemDelegate>

namespace ostrel {

// Paints one archived item from the theme: a folder or document icon, the name, where it
// was archived below it, and at the end the restore button and (for the master) the
// permanent deletion's, in the danger colour. It keeps no widget per line; the list asks
// it where a click landed.
class ArchiveRowDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    static constexpr int kRowHeight = 56;
    static constexpr int kButton = 36;

    enum class Part { None, Restore, DeleteForever };

    explicit ArchiveRowDelegate(bool withDelete, QObject* parent = nullptr);

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // What lies under `pos` in a line laid out in `rect`.
    Part partAt(const QRect& rect, const QPoint& pos) const;
    // Where a button of a line laid out in `rect` sits.
    QRect buttonRect(const QRect& rect, Part part) const;

private:
    bool m_withDelete = false;
};

}  // namespace ostrel
