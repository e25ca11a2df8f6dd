#include "application/features/search/view/search_hit_delegate.h"

#include <QPainter>

#include "application/features/search/view/search_hit_model.h"
#include "application/shared/list_line.h"
#include "application/shared/secret_ui.h"
#include "application/theme/ostrel_theme.h"

namespace ostrel {

QSize SearchHitDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const {
    // No width of its own: the list stretches every row to its viewport. The width the
    // list had when the first row was measured (before its scroll bar showed) kept every
    // row as wide as that, and their ends, ellipsis included, went under the scroll bar.
    return {0, kRowHeight};
}

void SearchHitDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const auto icon = static_cast<char32_t>(index.data(SearchHitModel::GlyphRole).toUInt());
    paintListLine(*painter, option,
                  {.icon = icon,
                   .iconColor = icon == glyph::kFolder ? colors().accent : colors().textMuted,
                   .title = index.data(Qt::DisplayRole).toString(),
                   .subtitle = index.data(SearchHitModel::SubtitleRole).toString()});
}

}  // namespace ostrel
