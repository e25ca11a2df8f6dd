/*
 * Follows the pairing phase and, when it turns to done, checks for a removal password, waits
 * kDelay and opens the sheet over the screen.
 */
#include "application/features/pairing/view/removal_password_nudge.h"

#include <QWidget>

#include "application/core/async/detach.h"

namespace ostrel {

RemovalPasswordNudge::RemovalPasswordNudge(Inputs inputs, QWidget* screen)
    : QObject(screen), m_in(std::move(inputs)), m_screen(screen) {
    setObjectName(QStringLiteral("removalPasswordNudge"));
    if (!m_in.state) return;
    // A run already done when the screen comes is not news.
    m_phase = m_in.state->state().phase;
    connect(m_in.state.get(), &PairingStateHolder::changed, this, &RemovalPasswordNudge::follow);
}

RemovalPasswordNudge::~RemovalPasswordNudge() = default;

void RemovalPasswordNudge::follow() {
    const PairingPhase phase = m_in.state->state().phase;
    const std::optional<PairingPhase> before = m_phase;
    m_phase = phase;
    // Only the step into done counts; further signals while the phase stays done start no second
    // nudge.
    if (phase == PairingPhase::done && before != PairingPhase::done) detach(this, nudge());
}

QCoro::Task<void> RemovalPasswordNudge::nudge() {
    QPointer<RemovalPasswordNudge> self(this);
    // Starting from true means that without a removalPasswordSet callback no sheet is offered.
    bool set = true;
    if (m_in.removalPasswordSet) {
        QCoro::Task<bool> reading = m_in.removalPasswordSet();
        set = co_await std::move(reading);
    }
    // `self` comes first because the screen may have destroyed this object during the await, and
    // m_in would be gone with it.
    if (!self || set || !m_in.timers) co_return;
    m_wait = m_in.timers->once(kDelay, [this] {
        if (!m_screen || !m_screen->isVisible() || !m_in.openSheet) return;
        QCoro::Task<void> showing = m_in.openSheet(m_screen);
        detach(this, std::move(showing));
    });
}

}  // namespace ostrel
