/*
 * Animates a copy of a widget's picture from one place in a window to another. originOf takes the
 * picture and its rectangle in window coordinates, launch checks them and creates the label over
 * the target's window, and fly, one event loop turn later, works out the landing rectangle and
 * starts the animation. The label deletes itself when the animation finishes, or at once if the
 * target has gone or is hidden by then.
 */
#include "application/features/media/hero_flight.h"

#include <QPropertyAnimation>
#include <QTimer>

#include "application/theme/desktop_appearance.h"
#include "application/theme/motion.h"

namespace ostrel {

HeroFlight::Origin HeroFlight::originOf(QWidget* tile) {
    // The empty origin has a null picture, which launch turns down.
    if (!tile || !tile->isVisible()) return {};
    return {tile->grab(), QRect(tile->mapTo(tile->window(), QPoint(0, 0)), tile->size())};
}

HeroFlight* HeroFlight::launch(const Origin& origin, QWidget* target) {
    if (!target || origin.picture.isNull() || origin.rect.isEmpty()) return nullptr;
    if (ReduceMotion::prefersReducedMotion()) return nullptr;
    return new HeroFlight(origin, target);
}

HeroFlight::HeroFlight(const Origin& origin, QWidget* target)
    : QLabel(target->window()), m_target(target), m_from(origin.rect) {
    setObjectName(QStringLiteral("heroFlight"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setScaledContents(true);
    setPixmap(origin.picture);
    setGeometry(m_from);
    show();
    raise();
    // The target's place is known once its page has been laid out, on the next turn.
    QTimer::singleShot(0, this, [this] { fly(); });
}

void HeroFlight::fly() {
    if (!m_target || !m_target->isVisible()) {
        deleteLater();
        return;
    }
    m_to = QRect(m_target->mapTo(window(), QPoint(0, 0)), m_target->size());
    // The picture keeps its proportions inside the target, centred, as the viewer fits it.
    const QSize fitted = m_from.size().scaled(m_to.size(), Qt::KeepAspectRatio);
    // Half of the spare room goes on each side: a 100x100 tile bound for an 800x600 target is
    // fitted to 600x600 and lands 100 to the right of the target's left edge.
    m_to = QRect(m_to.topLeft() + QPoint((m_to.width() - fitted.width()) / 2, (m_to.height() - fitted.height()) / 2),
                 fitted);
    raise();
    auto* animation = new QPropertyAnimation(this, "geometry", this);
    animation->setDuration(kDurationMs);
    animation->setStartValue(m_from);
    animation->setEndValue(m_to);
    animation->setEasingCurve(Motion::easeOutCubic());
    connect(animation, &QPropertyAnimation::finished, this, &QObject::deleteLater);
    animation->start();
}

}  // namespace ostrel
