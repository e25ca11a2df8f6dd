/*
 * Paints one list row with the caller's painter: background, focus ring, icon, then title over
 * subtitle. The row's state comes from the style option and its content from the ListLine. Nothing
 * is kept between calls, and the painter gets its state back at the end.
 */
#include "application/shared/list_line.h"

#include <QPainter>
#include <QStyleOptionViewItem>

#include "application/theme/material_icons.h"
#include "application/theme/ostrel_theme.h"
#include "application/theme/ostrel_typography.h"

namespace ostrel {

namespace {

constexpr int kIconSize = 22;
// Measured from the row's left edge: the icon spans 8 to 30, which leaves a gap of 12 before the
// texts. A larger kIconSize needs this moved too.
constexpr int kTextsLeft = 42;

}  // namespace

void paintListLine(QPainter& painter, const QStyleOptionViewItem& option, const ListLine& line) {
    const OstrelColors& c = colors();
    const OstrelTypography& type = OstrelTheme::current().text;
    // Two pixels off the top and bottom leave a gap of four between the backgrounds of adjacent
    // rows.
    const QRect rect = option.rect.adjusted(0, 2, 0, -2);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    if (option.state & (QStyle::State_MouseOver | QStyle::State_Selected)) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(c.surfaceSunken);
        painter.drawRoundedRect(rect, 8, 8);
    }
    // Drawn after the fill, so a row that is both selected and focused shows the ring on top.
    if (option.state & QStyle::State_HasFocus) {
        painter.setPen(QPen(c.focus, 1));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(QRectF(rect).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    }
    MaterialIcons::paint(painter, QRectF(rect.left() + 8, rect.center().y() - kIconSize / 2, kIconSize, kIconSize),
                         line.icon, line.iconColor);
    const QRect texts = rect.adjusted(kTextsLeft, 6, -line.textRightInset, -6);
    const QFont titleFont = type.bodyMedium.font();
    const QFont small = type.bodySmall.font();
    const QFontMetrics titleMetrics(titleFont);
    const QFontMetrics smallMetrics(small);
    // Centres both lines and the 2 pixels between them as one block. With 40 available and line
    // heights 18 and 14, top is 3 below the text area's edge and the subtitle starts at 23.
    const int top = texts.top() + (texts.height() - titleMetrics.height() - 2 - smallMetrics.height()) / 2;
    painter.setFont(titleFont);
    painter.setPen(c.text);
    painter.drawText(QRect(texts.left(), top, texts.width(), titleMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                     titleMetrics.elidedText(line.title, Qt::ElideRight, texts.width()));
    painter.setFont(small);
    painter.setPen(c.textMuted);
    painter.drawText(QRect(texts.left(), top + titleMetrics.height() + 2, texts.width(), smallMetrics.height()),
                     Qt::AlignLeft | Qt::AlignVCenter, smallMetrics.elidedText(line.subtitle, Qt::ElideRight, texts.width()));
    painter.restore();
}

}  // namespace ostrel
