/*
 * Keeps one pairing presence up while it is wanted and passes the channels that arrive to the
 * given handler. Starting records the wish and sets a repeating timer; the start itself and each
 * tick run the same pass, which leaves a healthy presence alone and otherwise takes the old one
 * down and may build another. Stopping withdraws the wish, then drops the presence. Because a pass
 * waits in between, it shares a liveness flag with the destructor and a busy flag with other
 * passes.
 */
#include "application/features/pairing/controller/presence_pairing_beacon.h"

#include "application/core/async/detach.h"
#include "application/core/log_categories.h"
#include "application/features/pairing/controller/pairing.h"
#include "common/current_failure.h"

namespace ostrel {

PresencePairingBeacon::PresencePairingBeacon(Inputs inputs, QObject* parent)
    : QObject(parent), m_inputs(std::move(inputs)) {}

// Clearing the flag first makes a pass that is still waiting return before it touches a member
// again.
PresencePairingBeacon::~PresencePairingBeacon() {
    *m_alive = false;
    m_wanted = false;
    QObject::disconnect(m_subscription);
    if (m_presence) {
        // Disposed without waiting: the presence finishes on its own.
        link::PairingPresence* presence = m_presence.release();
        presence->setParent(nullptr);
        detach(presence, presence->dispose(), [presence] { presence->deleteLater(); });
    }
}

QCoro::Task<> PresencePairingBeacon::start() {
    m_wanted = true;
    if (!m_timer) {
        m_timer = std::make_unique<QTimer>();
        m_timer->setInterval(m_inputs.recheck);
        QObject::connect(m_timer.get(), &QTimer::timeout, this, [this] { detach(this, ensure()); });
        m_timer->start();
    }
    QCoro::Task<void> ensuring = ensure();
    co_await std::move(ensuring);
}

QCoro::Task<> PresencePairingBeacon::stop() {
    m_wanted = false;
    m_timer.reset();
    QCoro::Task<void> dropping = dropPresence();
    co_await std::move(dropping);
}

QCoro::Task<void> PresencePairingBeacon::dropPresence() {
    // The member is emptied before the first wait, so a second call meanwhile finds nothing to
    // dispose; after the wait only the local is used.
    std::unique_ptr<link::PairingPresence> presence = std::move(m_presence);
    QObject::disconnect(m_subscription);
    if (!presence) co_return;
    try {
        QCoro::Task<void> disposing = presence->dispose();
        co_await std::move(disposing);
    } catch (...) {
        // Taking the presence down: one that fails to stop is dropped all the same.
    }
    presence.release()->deleteLater();
}

QCoro::Task<void> PresencePairingBeacon::ensure() {
    // A tick that comes while an earlier pass still waits returns here, so two passes never build
    // a presence each.
    if (!m_wanted || m_ensuring) co_return;
    if (m_presence && m_presence->isHealthy()) co_return;
    m_ensuring = true;
    const std::shared_ptr<bool> alive = m_alive;
    try {
        QCoro::Task<void> dropping = dropPresence();
        co_await std::move(dropping);
        if (!*alive) co_return;
        if (m_inputs.discoverable() && m_inputs.masterSession()) {
            QCoro::Task<std::shared_ptr<const link::DeviceIdentity>> getting = m_inputs.identity();
            std::shared_ptr<const link::DeviceIdentity> identity = co_await std::move(getting);
            if (!*alive) co_return;
            std::shared_ptr<link::Rendezvous> rendezvous = m_inputs.makeRendezvous(
                link::RendezvousOptions{std::nullopt, identity->displayName, identity->fingerprint(),
                                        Pairing::kPairServiceType});
            auto presence = std::make_unique<link::PairingPresence>(m_inputs.gateway(), rendezvous);
            auto handle = m_inputs.handle;
            const QMetaObject::Connection subscription = QObject::connect(
                presence.get(), &link::PairingPresence::incoming, this,
                [handle](link::MessageChannel* channel, bool iConnected) {
                    // The signal carries a raw pointer and this slot takes ownership of it, so no
                    // other slot may do the same.
                    handle(std::unique_ptr<link::MessageChannel>(channel), iConnected);
                });
            link::PairingPresence* starting = presence.get();
            m_presence = std::move(presence);
            m_subscription = subscription;
            QCoro::Task<void> bringing = starting->start();
            co_await std::move(bringing);
            if (!*alive) co_return;
            // A stop during the pass, or a presence that did not come up, is taken down.
            if (m_presence.get() == starting && (!m_wanted || !starting->isHealthy())) {
                QCoro::Task<void> undoing = dropPresence();
                co_await std::move(undoing);
                if (!*alive) co_return;
            }
        }
    } catch (...) {
        // The failure ends here; while the beacon is wanted, the next tick runs another pass.
        qCWarning(lcPairing, "bringing the pairing presence up or down failed: %s",
                  currentFailure().c_str());
    }
    if (*alive) m_ensuring = false;
}

}  // namespace ostrel
