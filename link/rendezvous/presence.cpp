/*
 * Funnels channels from a rendezvous and from one gateway purpose into onChannel(), which emits
 * them to a receiver or drops them. start() goes through bringUp(), which subscribes, starts the
 * rendezvous and then registers the handler; stop() undoes this. The object can be destroyed while
 * a coroutine is suspended, so bringUp(), stop() and dialOut() hold their own copy of the m_alive
 * pointer and test it after the wait. The pairing side also dials out when the gateway has no
 * advertiser.
 */
#include "link/rendezvous/presence.h"

#include <QMetaMethod>

namespace ostrel::link {

// ---- both ----

Presence::Presence(PurposeGateway& gateway, std::shared_ptr<Rendezvous> rendezvous, const char* purpose,
                   QObject* parent)
    : QObject(parent), m_gateway(gateway), m_rendezvous(std::move(rendezvous)), m_purpose(purpose) {}

Presence::~Presence() {
    *m_alive = false;
    for (const auto& c : m_subscriptions) disconnect(c);
    if (m_started) m_gateway.removeHandler(m_purpose);
}

QCoro::Task<bool> Presence::bringUp() {
    // Set before the wait, so that a second start() returns at once and a stop() meanwhile shows
    // in the check below.
    m_started = true;
    const std::shared_ptr<bool> alive = m_alive;
    // Connected before the rendezvous starts, so that no early connection is lost. The signal
    // carries a raw pointer that is adopted here, so it can have only one such receiver.
    m_subscriptions.push_back(connect(m_rendezvous.get(), &Rendezvous::incoming, this, [this](MessageChannel* c) {
        onChannel(std::unique_ptr<MessageChannel>(c), false);
    }));
    auto starting = m_rendezvous->start();
    co_await starting;
    // The flag comes first: m_started may be read only while the object exists.
    if (!*alive || !m_started) co_return false;
    m_gateway.registerHandler(m_purpose, [this, alive](std::unique_ptr<MessageChannel> c) {
        // The captured flag is tested before any member is touched, as the gateway can call this
        // handler after the presence is gone.
        if (!*alive) {
            dropChannel(std::move(c));
            return;
        }
        onChannel(std::move(c), false);
    });
    co_return true;
}

QCoro::Task<void> Presence::stop() {
    m_started = false;
    for (const auto& c : m_subscriptions) disconnect(c);
    m_subscriptions.clear();
    const std::shared_ptr<bool> alive = m_alive;
    auto stopping = m_rendezvous->stop();
    co_await stopping;
    if (*alive) m_gateway.removeHandler(m_purpose);
}

QCoro::Task<void> Presence::dispose() {
    auto stopping = stop();
    co_await stopping;
    m_disposed = true;
}

// ---- pairing ----

PairingPresence::PairingPresence(PurposeGateway& gateway, std::shared_ptr<Rendezvous> rendezvous, QObject* parent)
    : Presence(gateway, std::move(rendezvous), kPurpose, parent) {}

bool PairingPresence::isHealthy() const {
    return m_started && m_rendezvous->isStarted();
}

QCoro::Task<void> PairingPresence::start() {
    if (m_started) co_return;
    auto bringing = bringUp();
    if (!co_await bringing) co_return;
    // Kept with the other subscriptions, so stop() ends the dialling out too.
    m_subscriptions.push_back(connect(&m_gateway, &PurposeGateway::peersChanged, this,
                                      [this](const std::vector<GatewayDevice>& devices) { dialOut(devices); }));
}

void PairingPresence::onChannel(std::unique_ptr<MessageChannel> channel, bool iConnected) {
    // Checked before release(): emitting to no receiver would leave the raw channel without an
    // owner.
    if (!m_started || m_disposed || !isSignalConnected(QMetaMethod::fromSignal(&PairingPresence::incoming))) {
        dropChannel(std::move(channel));
        return;
    }
    emit incoming(channel.release(), iConnected);
}

// Tries the devices one after another until one gives a channel. For A, B, C with A failing and B
// answering, C is not dialled. The list is a copy because it is read across suspensions.
QCoro::Task<void> PairingPresence::dialOut(std::vector<GatewayDevice> devices) {
    // A device that can advertise waits to be dialled instead.
    if (!m_started || m_gateway.hasAdvertiser() || devices.empty()) co_return;
    const std::shared_ptr<bool> alive = m_alive;
    for (const GatewayDevice& device : devices) {
        if (!m_dialling.insert(device.id).second) continue;  // being dialled from an earlier list
        std::unique_ptr<MessageChannel> channel;
        try {
            auto dialling = m_gateway.dial(device, kPurpose);
            channel = co_await dialling;
        } catch (const std::exception&) {
            channel.reset();
        }
        // Must precede the erase, which touches a member.
        if (!*alive) {
            dropChannel(std::move(channel));
            co_return;
        }
        m_dialling.erase(device.id);
        if (!channel) continue;  // retried when a later list holds it
        onChannel(std::move(channel), true);
        co_return;
    }
}

// ---- sharing ----

SharingPresence::SharingPresence(PurposeGateway& gateway, std::shared_ptr<Rendezvous> rendezvous, QObject* parent)
    : Presence(gateway, std::move(rendezvous), kPurpose, parent) {}

QCoro::Task<void> SharingPresence::start() {
    if (m_started) co_return;
    auto bringing = bringUp();
    // The result is not needed, as nothing follows the bring-up here.
    co_await bringing;
}

void SharingPresence::onChannel(std::unique_ptr<MessageChannel> channel, bool) {
    if (m_disposed || !isSignalConnected(QMetaMethod::fromSignal(&SharingPresence::incoming))) {
        dropChannel(std::move(channel));
        return;
    }
    emit incoming(channel.release());
}

}  // namespace ostrel::link
