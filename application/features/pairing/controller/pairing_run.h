#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QMetaObject>
#include <QPointer>
#include <QString>
#ifndef Q_MOC_RUN  // moc cannot parse the coroutine headers
#include <QCoro/QCoroTask>
#endif

#include "application/features/pairing/controller/pairing_services.h"
#include "application/features/pairing/controller/pairing_state.h"
#include "link/hotspot_credentials.h"
#include "link/transport/message_channel.h"

namespace ostrel {
namespace link {
class ConnectLadder;
class DeviceLink;
class LanListener;
class QrAdvertiser;
}  // namespace link
}  // namespace ostrel

namespace ostrel {

// What one QR show renders: everything but the nonce stays for the whole show.
struct PairingQrOffer {
    std::vector<std::string> hosts;
    int port = 0;
    std::optional<std::string> token;
    std::string bindingSecret;  // base64
    std::optional<link::HotspotCredentials> hotspot;
};

// What a pairing run holds open, whichever steps opened it; the run's tear-down lets go
// of all of it.
struct PairingRunHoldings {
    std::shared_ptr<link::DeviceLink> link;
    QPointer<link::MessageChannel> channel;
    std::unique_ptr<link::LanListener> qrListener;
    std::unique_ptr<link::QrAdvertiser> qrAdvertiser;
    std::vector<QMetaObject::Connection> subscriptions;
    // The QR's re-render: a loop that ends when this number moves on.
    std::uint64_t refreshGeneration = 0;
    std::unique_ptr<PairingHotspot> hotspot;
    std::unique_ptr<link::ConnectLadder> ladder;
    std::unique_ptr<PairingQrOffer> qrOffer;
};

// The adding device's question before it replaces an existing member: asked and answered
// within one run.
struct PairingReplaceQuestion {
    std::optional<StaleMember> stale;
    bool answered = false;
};

// The one pairing run under way, which every step of the pairing controller belongs to:
// its tickets, what it holds and its tear-down, the hold on the controller's provider
// while it runs, and the state the screens watch. Every operation runs on the UI event
// loop.
class PairingRun {
public:
    // Adding a device needs the vault opened with the master password: any other
    // credential may not hand the whole vault and the device secret to a new device.
    static inline const QString kMasterOnly =
        QStringLiteral("Only the master password can add a device. Lock the vault and unlock it with it.");

    // A step's hold on its run: cancel, dispose and the start of another run end the run,
    // and every step checks its ticket after each wait, so nothing a run still awaited
    // acts afterwards.
    struct Ticket {
        std::shared_ptr<bool> alive;  // false once the controller is destroyed
        const PairingRun* owner = nullptr;
        std::uint64_t run = 0;
        bool current() const { return *alive && !owner->m_disposed && owner->m_run == run; }
    };

    // `holder` publishes the state and owns the steps that run detached.
    PairingRun(PairingServices& services, PairingStateHolder& holder);
    ~PairingRun();
    PairingRun(const PairingRun&) = delete;
    PairingRun& operator=(const PairingRun&) = delete;

    PairingServices& services() const { return m_services; }
    PairingStateHolder& holder() const { return m_holder; }
    const PairingState& state() const { return m_holder.state(); }
    void publish(PairingState state) { m_holder.publish(std::move(state)); }
    // Publishes the current state with `changes` made.
    void change(const PairingState::Changes& changes) { publish(state().copyWith(changes)); }

    // Starts another run: the tickets of the one before stop being current.
    Ticket newRun();
    Ticket ticket() const { return Ticket{m_alive, this, m_run}; }
    // The controller is going away: the run ends and no ticket is current again.
    void dispose();
    bool disposed() const { return m_disposed; }
    // The flag every ticket shares; false once the controller is destroyed.
    const std::shared_ptr<bool>& alive() const { return m_alive; }
    // Whether the run is still current; when not, the channel it reached is dropped.
    bool stillCurrent(const Ticket& t, std::unique_ptr<link::MessageChannel>& channel) const;

    // Set when an automatic join starts; cleared when a run of another kind starts, or a
    // run ends otherwise than in a failed automatic join, so that "Try again" never turns
    // a QR run into a join.
    bool automatic() const { return m_automatic; }
    void setAutomatic(bool automatic) { m_automatic = automatic; }

    // Whether this device may add another now: the vault is open with the master password.
    bool canAdd() const { return m_services.masterSessionOpen(); }
    // Keeps the controller's provider alive while a run is under way.
    void holdAlive();
    void releaseAlive();
    void recordHistory(const std::optional<QString>& peerName);
    void log(const char* text) const;

    PairingRunHoldings& held() { return m_held; }
    PairingReplaceQuestion& replaceQuestion() { return m_replaceQuestion; }
    // Lets go of everything the run holds: the QR's re-render stops, and the search, the
    // listener, the advertisement, the hotspot, the link and the channel close, in that order.
    QCoro::Task<void> teardown();

private:
    PairingServices& m_services;
    PairingStateHolder& m_holder;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    std::uint64_t m_run = 0;
    bool m_disposed = false;
    bool m_automatic = false;
    std::shared_ptr<void> m_keepAlive;
    PairingRunHoldings m_held;
    PairingReplaceQuestion m_replaceQuestion;
};

}  // namespace ostrel
