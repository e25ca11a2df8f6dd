/*
 * Draws each row of the delete list by hand and turns clicks and keys into check state changes.
 * Painting reads the kind, texts, tick and block end from the model through its roles, and the
 * delegate itself keeps no state between rows. Neighbouring rows each paint a slice of one panel,
 * so the look of a block depends on the model reporting its headings and block ends correctly.
 * Input goes back through setData, and the model decides whether the change is accepted.
 */
#include "application/features/secret/view/delete_choice_delegate.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include "application/features/secret/view/delete_choice_model.h"
#include "application/shared/profile_icons.h"
#include "application/shared/secret_ui.h"
#include "application/theme/color_value.h"
#include "application/theme/material_icons.h"
#include "application/theme/ostrel_theme.h"
#include "application/theme/ostrel_typography.h"

namespace ostrel {

namespace {

constexpr char32_t kChecked = 0xE834;
constexpr char32_t kUnchecked = 0xE835;
constexpr int kBlockGap = 6;
constexpr int kRadius = 12;
constexpr int kPadX = 14;

using Kind = DeleteChoiceModel::Kind;

// An index without data converts to 0, which is Heading, the first enumerator.
Kind kindOf(const QModelIndex& index) { return static_cast<Kind>(index.data(DeleteChoiceModel::KindRole).toInt()); }

}  // namespace

// Every row gets the same height whatever its kind. The sheet's list turns on uniform item sizes
// and relies on this.
QSize DeleteChoiceDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
    return {option.rect.width(), kLineHeight};
}

void DeleteChoiceDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                 const QModelIndex& index) const {
    const OstrelColors& c = colors();
    const OstrelTypography& type = OstrelTheme::current().text;
    const Kind kind = kindOf(index);
    const bool heading = kind == Kind::Heading;
    const bool end = index.data(DeleteChoiceModel::BlockEndRole).toBool();
    const bool enabled = index.flags().testFlag(Qt::ItemIsEnabled);
    const QRect rect = option.rect;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setRenderHint(QPainter::TextAntialiasing);

    // One panel per secret: rounded above its heading and below its last line.
    painter->setClipRect(rect);
    // The panel is drawn past the row where the block continues, and the clip cuts off the rounded
    // corners there. In a 48 pixel row a heading's panel runs from 6 to 60 and is cut at 48, a
    // middle row's from -12 to 60, and a last row's from -12 to 48, so only the outer corners of
    // the block look round.
    const QRectF panel = QRectF(rect).adjusted(0, heading ? kBlockGap : -kRadius, 0, end ? 0 : kRadius);
    painter->setPen(Qt::NoPen);
    painter->setBrush(c.glassFill());
    painter->drawRoundedRect(panel, kRadius, kRadius);
    painter->setClipping(false);
    // A heading's content is centred below the gap above its panel: in a 48 pixel row the line
    // covers 6 to 48 and its middle is at 27.
    const QRectF line = QRectF(rect).adjusted(0, heading ? kBlockGap : 0, 0, 0);
    if (option.state & QStyle::State_HasFocus) {
        painter->setPen(QPen(c.focus, 1.5));
        painter->setBrush(Qt::NoBrush);
        painter->drawRoundedRect(line.adjusted(4, 3, -4, -3), 8, 8);
    }

    const QColor ink = enabled || heading ? c.text : c.textMuted;
    double x = rect.left() + kPadX + (kind == Kind::Profile ? kIndent : 0);
    const double middle = line.center().y();
    const QFont body = type.bodyMedium.font();
    const QFontMetricsF bodyMetrics(body);
    if (heading) {
        MaterialIcons::paint(*painter, QRectF(x, middle - 10, 20, 20), glyph::kKey, c.textMuted);
        x += 32;
        const QFont small = type.bodySmall.font();
        const QFontMetricsF smallMetrics(small);
        // A row too narrow for its icon and padding gets a width of zero instead of a negative
        // one.
        const double width = std::max(0.0, rect.right() - kPadX - x);
        // Title and subtitle are centred as one block: with heights of 20 and 16 the title starts
        // 18 above the middle.
        const double top = middle - (bodyMetrics.height() + smallMetrics.height()) / 2;
        painter->setFont(body);
        painter->setPen(ink);
        painter->drawText(QRectF(x, top, width, bodyMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                          bodyMetrics.elidedText(index.data().toString(), Qt::ElideRight, width));
        painter->setFont(small);
        painter->setPen(c.textMuted);
        painter->drawText(QRectF(x, top + bodyMetrics.height(), width, smallMetrics.height()),
                          Qt::AlignLeft | Qt::AlignVCenter,
                          smallMetrics.elidedText(index.data(DeleteChoiceModel::SubtitleRole).toString(),
                                                  Qt::ElideRight, width));
        // The heading path leaves early, so it needs its own restore to match the save above.
        painter->restore();
        return;
    }

    const bool checked = index.data(Qt::CheckStateRole).toInt() == Qt::Checked;
    // Disabled is tested first, so a ticked row also fades while the sheet is busy.
    const QColor box = !enabled ? withOpacity(c.textMuted, 0.4) : checked ? c.accent : c.textMuted;
    MaterialIcons::paint(*painter, QRectF(x, middle - 12, 24, 24), checked ? kChecked : kUnchecked, box);
    x += 34;
    if (kind == Kind::Profile) {
        // A stored colour that gives no value falls back to the accent.
        const QColor tint = colorFromValue(index.data(DeleteChoiceModel::ProfileColorRole).toString()).value_or(c.accent);
        MaterialIcons::paint(*painter, QRectF(x, middle - 10, 20, 20),
                             ProfileIcons::byId(index.data(DeleteChoiceModel::ProfileIconRole).toString().toStdString()),
                             enabled ? tint : withOpacity(tint, 0.4));
        x += 28;
    }
    const double width = std::max(0.0, rect.right() - kPadX - x);
    painter->setFont(body);
    painter->setPen(ink);
    painter->drawText(QRectF(x, line.top(), width, line.height()), Qt::AlignLeft | Qt::AlignVCenter,
                      bodyMetrics.elidedText(index.data().toString(), Qt::ElideRight, width));
    painter->restore();
}

// Returns true only when the model took the change. A tick is always sent as the opposite of the
// state the model reports now, so the delegate has nothing to keep in step.
bool DeleteChoiceDelegate::editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                                       const QModelIndex& index) {
    // Both flags matter: a heading is enabled but not checkable, and a busy line is checkable but
    // not enabled.
    if (!index.flags().testFlag(Qt::ItemIsUserCheckable) || !index.flags().testFlag(Qt::ItemIsEnabled)) return false;
    bool toggle = false;
    if (event->type() == QEvent::MouseButtonRelease) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        // The toggle happens on release, and only if the pointer is still inside the row.
        toggle = mouse->button() == Qt::LeftButton && option.rect.contains(mouse->position().toPoint());
    } else if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        toggle = key == Qt::Key_Space || key == Qt::Key_Select;
    }
    if (!toggle) return false;
    const bool checked = index.data(Qt::CheckStateRole).toInt() == Qt::Checked;
    return model->setData(index, checked ? Qt::Unchecked : Qt::Checked, Qt::CheckStateRole);
}

}  // namespace ostrel
