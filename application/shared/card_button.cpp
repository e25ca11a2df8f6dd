/*
 * Handles the keys, focus and drawing of a card that works as a button. Key presses and the reason
 * for each focus change set one flag, and paintCard reads it to decide on the ring.
 */
#include "application/shared/card_button.h"

#include "application/theme/ostrel_theme.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QPainter>

namespace ostrel {

CardButton::CardButton(const QString& title, QWidget* parent) : QAbstractButton(parent) {
    setText(title);
    setAccessibleName(title);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_Hover);  // repainted as the pointer comes and goes
}

void CardButton::keyPressEvent(QKeyEvent* event) {
    m_showFocus = true;
    update();
    // Space is the button's own; Enter activates a card as well.
    if (!event->isAutoRepeat() && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
        // Auto-repeats skip this branch, so holding Enter clicks once.
        click();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

void CardButton::focusInEvent(QFocusEvent* event) {
    // Focus by mouse or from code clears the flag, so a ring shown earlier does not come back with
    // it.
    m_showFocus = event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason;
    QAbstractButton::focusInEvent(event);
}

void CardButton::paintCard(QPainter& painter, const QColor& fill, const QColor& edge, double edgeWidth) const {
    const OstrelColors& c = colors();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(edge, edgeWidth));
    painter.setBrush(fill);
    // A pen draws half its width to each side of the path, so the inset keeps the outline inside
    // the widget: an edge of 2 moves each side in by 1.
    const QRectF card = QRectF(rect()).adjusted(edgeWidth / 2, edgeWidth / 2, -edgeWidth / 2, -edgeWidth / 2);
    painter.drawRoundedRect(card, kRadius, kRadius);
    if (isDown() || underMouse()) {
        painter.setPen(Qt::NoPen);
        // Pressed wins over hovered when both hold.
        painter.setBrush(withOpacity(c.text, isDown() ? 0.08 : 0.03));
        painter.drawRoundedRect(card, kRadius, kRadius);
    }
    if (hasFocus() && m_showFocus) {
        painter.setPen(QPen(c.focus, 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), kRadius, kRadius);
    }
}

}  // namespace ostrel
