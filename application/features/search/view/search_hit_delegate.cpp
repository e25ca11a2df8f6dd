#include "application/features/search/view/search_hit_delegate.h"

#include <QPainter>

#include "application/features/search/view/search_hit_model.h"
#include "application/shared/secret_ui.h"
#include "application/theme/material_icons.h"
#include "application/theme/ostrel_theme.h"
#include "application/theme/ostrel_typography.h"

namespace ostrel {

QSize SearchHitDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
    return {option.rect.width(), kRowHeight};
}

void SearchHitDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const OstrelColors& c = colors();
    const OstrelTypography& type = OstrelTheme::current().text;
    const QRect rect = option.rect.adjusted(0, 2, 0, -2);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    if (option.state & (QStyle::State_MouseOver | QStyle::State_Selected)) {
        painter->setPen(Qt::NoPen);
        painter->setBrush(c.surfaceSunken);
        painter->drawRoundedRect(rect, 8, 8);
    }
    if (option.state & QStyle::State_HasFocus) {
        painter->setPen(QPen(c.focus, 1));
        painter->setBrush(Qt::NoBrush);
        painter->drawRoundedRect(QRectF(rect).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    }
    const auto icon = static_cast<char32_t>(index.data(SearchHitModel::GlyphRole).toUInt());
    MaterialIcons::paint(*painter, QRectF(rect.left() + 8, rect.center().y() - 11, 22, 22), icon,
                         icon == glyph::kFolder ? c.accent : c.textMuted);
    const QRect texts = rect.adjusted(42, 6, -8, -6);
    const QFont titleFont = type.bodyMedium.font();
    const QFont small = type.bodySmall.font();
    const QFontMetrics titleMetrics(titleFont);
    const QFontMetrics smallMetrics(small);
    const int top = texts.top() + (texts.height() - titleMetrics.height() - 2 - smallMetrics.height()) / 2;
    painter->setFont(titleFont);
    painter->setPen(c.text);
    painter->drawText(QRect(texts.left(), top, texts.width(), titleMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                      titleMetrics.elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight, texts.width()));
    painter->setFont(small);
    painter->setPen(c.textMuted);
    painter->drawText(
        QRect(texts.left(), top + titleMetrics.height() + 2, texts.width(), smallMetrics.height()),
        Qt::AlignLeft | Qt::AlignVCenter,
        smallMetrics.elidedText(index.data(SearchHitModel::SubtitleRole).toString(), Qt::ElideRight, texts.width()));
    painter->restore();
}

}  // namespace ostrel
