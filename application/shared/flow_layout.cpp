/*
 * Lays out items in wrapping rows with a single pass, arrange, that both measures and places.
 * heightForWidth runs it with apply off and setGeometry with apply on, so the height reported to
 * the parent and the rows on screen follow the same line breaks. Empty items, such as hidden
 * widgets, take neither room nor gap. The layout owns its items and deletes those still in it when
 * it goes.
 */
#include "application/shared/flow_layout.h"

#include <QWidget>

#include <algorithm>

namespace ostrel {

FlowLayout::FlowLayout(QWidget* parent, int itemSpacing, int lineSpacing)
    : QLayout(parent), m_itemSpacing(itemSpacing), m_lineSpacing(lineSpacing) {
    setContentsMargins(0, 0, 0, 0);
}

// takeAt returns null once the list is empty, which ends the loop.
FlowLayout::~FlowLayout() {
    while (QLayoutItem* item = takeAt(0)) delete item;
}

void FlowLayout::addItem(QLayoutItem* item) { m_items.append(item); }

QLayoutItem* FlowLayout::takeAt(int index) {
    return index >= 0 && index < m_items.size() ? m_items.takeAt(index) : nullptr;
}

int FlowLayout::heightForWidth(int width) const {
    if (const QWidget* owner = parentWidget()) width = std::min(width, owner->maximumWidth());
    return arrange(QRect(0, 0, width, 0), false);
}

// As wide as the widest single item, because each can stand on a row of its own; the extra rows
// are accounted for by heightForWidth.
QSize FlowLayout::minimumSize() const {
    QSize size;
    for (const QLayoutItem* item : m_items) size = size.expandedTo(item->minimumSize());
    const QMargins margins = contentsMargins();
    return size + QSize(margins.left() + margins.right(), margins.top() + margins.bottom());
}

QSize FlowLayout::sizeHint() const {
    // One line when nothing constrains the width.
    int width = 0;
    int height = 0;
    for (const QLayoutItem* item : m_items) {
        if (item->isEmpty()) continue;
        width += (width > 0 ? m_itemSpacing : 0) + item->sizeHint().width();
        height = std::max(height, item->sizeHint().height());
    }
    const QMargins margins = contentsMargins();
    return {width + margins.left() + margins.right(), height + margins.top() + margins.bottom()};
}

void FlowLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    arrange(rect, true);
}

// Returns the full height with margins, or just the margins when nothing is visible. For widths
// 40, 40, 40 with gap 8 in an area of 100, used goes 40, 88, and 136 would overflow, so the third
// item wraps; the first row, 88 wide, starts at (100 - 88) / 2 = 6.
int FlowLayout::arrange(const QRect& rect, bool apply) const {
    const QRect area = rect.marginsRemoved(contentsMargins());
    int top = area.top();
    int lineStart = 0;
    int used = 0;
    // Breaks the visible items into lines, then places each line centred.
    QList<QLayoutItem*> visible;
    for (QLayoutItem* item : m_items) {
        if (!item->isEmpty()) visible.append(item);
    }
    // Handles items from `from` up to but not including `to`, at the current top. The row height
    // is returned even when nothing is placed, since the caller needs it to move top down.
    auto placeLine = [&](int from, int to, int lineWidth) {
        int lineHeight = 0;
        for (int i = from; i < to; ++i) lineHeight = std::max(lineHeight, visible[i]->sizeHint().height());
        if (apply) {
            int x = area.left() + (m_leftAligned ? 0 : std::max(0, (area.width() - lineWidth) / 2));
            for (int i = from; i < to; ++i) {
                const QSize hint = visible[i]->sizeHint();
                visible[i]->setGeometry(QRect(QPoint(x, top + (lineHeight - hint.height()) / 2), hint));
                x += hint.width() + m_itemSpacing;
            }
        }
        return lineHeight;
    };
    for (int i = 0; i < visible.size(); ++i) {
        const int width = visible[i]->sizeHint().width();
        const int next = used == 0 ? width : used + m_itemSpacing + width;
        // An item wider than the area stays on its row when it is the first there, so no empty row
        // is put before it.
        if (used > 0 && next > area.width()) {
            top += placeLine(lineStart, i, used) + m_lineSpacing;
            lineStart = i;
            used = width;
        } else {
            used = next;
        }
    }
    // The loop only closes a row when the next one begins, so the last is closed here, with no
    // line spacing after it.
    if (lineStart < visible.size()) top += placeLine(lineStart, static_cast<int>(visible.size()), used);
    return top - rect.top() + contentsMargins().bottom();
}

}  // namespace ostrel
