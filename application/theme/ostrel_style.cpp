#include "application/theme/ostrel_style.h"

#include <QPainter>
#include <QStyleFactory>
#include <QStyleOption>
#include <QToolButton>

#include "application/theme/ostrel_theme.h"

namespace ostrel {

OstrelStyle::OstrelStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {
    setObjectName(QStringLiteral("ostrel"));
}

void OstrelStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                                const QWidget* widget) const {
    const OstrelColors& c = colors();
    if (element == PE_FrameFocusRect && qobject_cast<const QToolButton*>(widget) != nullptr) {
        // Shown for keyboard focus only, as Fusion does: a click leaves no ring.
        if (!(option->state & State_KeyboardFocusChange)) return;
        // Fusion's ring is a faint blend of the highlight that all but vanishes on the dark
        // page; an icon button reached by Tab gets the full focus colour, as text fields do.
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(QPen(c.focus, 2));
        painter->setBrush(Qt::NoBrush);
        painter->drawRoundedRect(QRectF(widget->rect()).adjusted(1, 1, -1, -1), 8, 8);
        painter->restore();
        return;
    }
    QProxyStyle::drawPrimitive(element, option, painter, widget);
}

}  // namespace ostrel
