#include "application/features/archive/view/archive_row_delegate.h"

#include <QAbstractItemView>
#include <QPainter>

#include "application/features/archive/view/archive_model.h"
#include "application/shared/list_line.h"
#include "application/shared/secret_ui.h"
#include "application/theme/material_icons.h"
#include "application/theme/ostrel_theme.h"

namespace ostrel {

namespace {

constexpr int kGlyphSize = 20;

}  // namespace

ArchiveRowDelegate::ArchiveRowDelegate(bool withDelete, QObject* parent)
    : QStyledItemDelegate(parent), m_withDelete(withDelete) {}

QSize ArchiveRowDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const {
    // No width of its own: the list stretches each line to its viewport. The width of the
    // rect it was asked with outlived the vertical bar's arrival and made the contents
    // wider than the viewport.
    return {0, kRowHeight};
}

QRect ArchiveRowDelegate::buttonRect(const QRect& rect, Part part) const {
    // Right to left: the permanent deletion (when offered), then the restore.
    const int fromRight = part == Part::DeleteForever || !m_withDelete ? 0 : 1;
    const int right = rect.right() - 4 - fromRight * kButton;
    return {right - kButton + 1, rect.center().y() - kButton / 2, kButton, kButton};
}

ArchiveRowDelegate::Part ArchiveRowDelegate::partAt(const QRect& rect, const QPoint& pos) const {
    if (buttonRect(rect, Part::Restore).contains(pos)) return Part::Restore;
    if (m_withDelete && buttonRect(rect, Part::DeleteForever).contains(pos)) return Part::DeleteForever;
    return Part::None;
}

void ArchiveRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const OstrelColors& c = colors();
    const int buttonsLeft = buttonRect(option.rect, Part::Restore).left();
    paintListLine(*painter, option,
                  {.icon = static_cast<char32_t>(index.data(ArchiveModel::GlyphRole).toUInt()),
                   .iconColor = c.textMuted,
                   .title = index.data(Qt::DisplayRole).toString(),
                   .subtitle = index.data(ArchiveModel::SubtitleRole).toString(),
                   .textRightInset = option.rect.right() - buttonsLeft + 8});
    // The current line carries the real buttons over these.
    const auto* view = qobject_cast<const QAbstractItemView*>(option.widget);
    if (view != nullptr && view->currentIndex() == index) return;
    const auto button = [&](Part part, char32_t glyph, const QColor& color) {
        const QPointF centre = QRectF(buttonRect(option.rect, part)).center();
        MaterialIcons::paint(*painter,
                             QRectF(centre.x() - kGlyphSize / 2.0, centre.y() - kGlyphSize / 2.0, kGlyphSize, kGlyphSize),
                             glyph, color);
    };
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    button(Part::Restore, glyph::kUnarchive, c.text);
    if (m_withDelete) button(Part::DeleteForever, glyph::kDeleteForever, c.danger);
    painter->restore();
}

}  // namespace ostrel
