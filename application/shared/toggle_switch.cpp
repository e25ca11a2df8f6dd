/*
 * Paints a checkable button as a pill with a knob at one end, in theme colours read at each paint,
 * while `QAbstractButton` handles clicks and the checked state.
 */
#include "application/shared/toggle_switch.h"

#include <QPainter>

#include "application/theme/ostrel_theme.h"

namespace ostrel {

ToggleSwitch::ToggleSwitch(QWidget* parent) : QAbstractButton(parent) {
    setCheckable(true);
    setFixedSize(44, 26);
    setCursor(Qt::PointingHandCursor);
}

void ToggleSwitch::paintEvent(QPaintEvent*) {
    const OstrelColors& c = colors();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The inset keeps the outline and focus ring inside the widget: 44 by 26 leaves a track of 42
    // by 24.
    const QRectF track = QRectF(rect()).adjusted(1, 1, -1, -1);
    p.setPen(isChecked() ? Qt::NoPen : QPen(c.borderStrong, 1));
    p.setBrush(isChecked() ? c.accent : c.surfaceSunken);
    p.drawRoundedRect(track, track.height() / 2, track.height() / 2);
    const double d = track.height() - 6;
    // With a track height of 24 the knob is 18 wide, and its left edge sits at 4 when off and at
    // 22 when on.
    const double x = isChecked() ? track.right() - 3 - d : track.left() + 3;
    p.setPen(Qt::NoPen);
    p.setBrush(isChecked() ? c.onAccent : c.textMuted);
    p.drawEllipse(QRectF(x, track.top() + 3, d, d));
    if (hasFocus()) {
        p.setPen(QPen(c.focus, 2));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(track, track.height() / 2, track.height() / 2);
    }
}

}  // namespace ostrel
