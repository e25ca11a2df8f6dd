#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include <QObject>
#include <QTimer>

#include "application/services/pairing_beacon.h"
#include "link/device_identity.h"
#include "link/rendezvous/presence.h"
#include "link/rendezvous/purpose_gateway.h"
#include "link/rendezvous/rendezvous.h"

namespace ostrel {

// Keeps this device findable for a new device of the account while the vault is open
// with the master password: a pairing presence on the LAN and the short-range carrier,
// whose every incoming link goes to the pairing controller. A presence that stops being
// healthy is rebuilt on the next check.
class PresencePairingBeacon final : public QObject, public PairingBeacon {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kRecheck{15'000};

    struct Inputs {
        // The settings' "discoverable".
        std::function<bool()> discoverable;
        // The vault is open with the master password: nothing else may hand over the vault.
        std::function<bool()> masterSession;
        std::function<QCoro::Task<std::shared_ptr<const link::DeviceIdentity>>()> identity;
        link::RendezvousFactory makeRendezvous;
        std::function<link::PurposeGateway&()> gateway;
        // Takes each link that arrives (the pairing controller's handleLink).
        std::function<void(std::unique_ptr<link::MessageChannel> channel, bool iConnected)> handle;
        std::chrono::milliseconds recheck = kRecheck;
    };

    explicit PresencePairingBeacon(Inputs inputs, QObject* parent = nullptr);
    ~PresencePairingBeacon() override;

    QCoro::Task<> start() override;
    QCoro::Task<> stop() override;

    bool isWanted() const { return m_wanted; }
    bool hasPresence() const { return m_presence != nullptr; }
    bool isTimerRunning() const { return m_timer && m_timer->isActive(); }
    // One pass of keeping the presence up (the timer runs it too).
    QCoro::Task<void> ensure();

private:
    QCoro::Task<void> dropPresence();

    Inputs m_inputs;
    std::unique_ptr<link::PairingPresence> m_presence;
    QMetaObject::Connection m_subscription;
    bool m_ensuring = false;
    bool m_wanted = false;
    std::unique_ptr<QTimer> m_timer;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

}  // namespace ostrel
