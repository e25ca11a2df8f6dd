#include "application/features/search/view/search_hit_delegate.h"

#include <QPainter>

#include "application/features/search/view/search_hit_model.h"
#include "application/shared/list_line.h"
#include "application/shared/secret_ui.h"
#include "application/theme/ostrel_theme.h"

namespace ostrel {

QSize SearchHitDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
    return {option.rect.width(), kRowHeight};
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
