/*
 * Changes the theme behind an overlay that blends two pictures of the window. `start` takes the
 * pictures on either side of the theme change, the constructor covers the window and runs the
 * animation, and each animation step asks for a repaint. The end of the fade and a resize both go
 * through `finish`.
 */
#include "application/shared/theme_crossfade.h"

#include <QEvent>
#include <QPainter>

namespace ostrel {

ThemeCrossfade* ThemeCrossfade::start(QWidget* window, const OstrelTheme& theme, int durationMs) {
    QPixmap before = window->grab();
    OstrelTheme::apply(theme);
    // Taken before the overlay exists, which would otherwise appear in its own picture.
    QPixmap after = window->grab();
    return new ThemeCrossfade(window, std::move(before), std::move(after), durationMs);
}

ThemeCrossfade::ThemeCrossfade(QWidget* window, QPixmap before, QPixmap after, int durationMs)
    : QWidget(window), m_before(std::move(before)), m_after(std::move(after)) {
    setObjectName(QStringLiteral("themeCrossfade"));
    // Opaque: while it shows, the widgets under it are not painted at all.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setGeometry(window->rect());
    window->installEventFilter(this);
    m_fade.setStartValue(1.0);
    m_fade.setEndValue(0.0);
    m_fade.setDuration(durationMs);
    connect(&m_fade, &QVariantAnimation::valueChanged, this, [this] { update(); });
    connect(&m_fade, &QVariantAnimation::finished, this, &ThemeCrossfade::finish);
    raise();
    show();
    m_fade.start();
}

void ThemeCrossfade::finish() {
    m_fade.stop();
    hide();
    // Deferred, because the call may come from the animation's own signal or from the event
    // filter, both still using this object.
    deleteLater();
}

void ThemeCrossfade::paintEvent(QPaintEvent*) {
    ++m_framesPainted;
    QPainter painter(this);
    painter.drawPixmap(0, 0, m_after);
    // The old picture's share: at 0.25, a quarter old look over three quarters new.
    painter.setOpacity(m_fade.currentValue().toDouble());
    painter.drawPixmap(0, 0, m_before);
}

bool ThemeCrossfade::eventFilter(QObject* watched, QEvent* event) {
    // The pictures no longer match a window of another size.
    if (watched == parent() && event->type() == QEvent::Resize && isVisible()) finish();
    return QWidget::eventFilter(watched, event);
}

}  // namespace ostrel
