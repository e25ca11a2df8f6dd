#pragma once

#include <memory>
#include <set>
#include <string>
#include <vector>

#include <QMetaObject>
#include <QObject>
#include <qcoro/qcorotask.h>

#include "link/rendezvous/purpose_gateway.h"
#include "link/rendezvous/rendezvous.h"

namespace ostrel::link {

// What both presences share: a rendezvous and one purpose of the gateway, taken up by
// start and released by stop.
class Presence : public QObject {
    Q_OBJECT
public:
    ~Presence() override;

    // Completes once the subscriptions are gone and the rendezvous has stopped; removes
    // the gateway's handler of the purpose.
    QCoro::Task<void> stop();
    // stop, and nothing is handed on any more.
    QCoro::Task<void> dispose();
    bool isStarted() const { return m_started; }

protected:
    Presence(PurposeGateway& gateway, std::shared_ptr<Rendezvous> rendezvous, const char* purpose, QObject* parent);

    // Starts the rendezvous (its connections go to onChannel with iConnected false) and
    // then registers the purpose's handler (likewise). False when the presence was
    // stopped or destroyed meanwhile.
    QCoro::Task<bool> bringUp();
    virtual void onChannel(std::unique_ptr<MessageChannel> channel, bool iConnected) = 0;

    PurposeGateway& m_gateway;
    std::shared_ptr<Rendezvous> m_rendezvous;
    const char* m_purpose;
    bool m_started = false;
    bool m_disposed = false;
    std::vector<QMetaObject::Connection> m_subscriptions;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

// Keeps this device reachable for pairing by every way there is (the pairing rendezvous
// and the gateway's "pair" purpose) and hands each incoming link on as one stream. Where
// this device cannot advertise over the gateway, it dials the devices the gateway sees.
class PairingPresence final : public Presence {
    Q_OBJECT
public:
    static constexpr const char* kPurpose = "pair";

    PairingPresence(PurposeGateway& gateway, std::shared_ptr<Rendezvous> rendezvous, QObject* parent = nullptr);

    // Idempotent; completes once the rendezvous has started. The gateway itself is not
    // started here.
    QCoro::Task<void> start();
    // Started, and the rendezvous is running (nobody else stopped it).
    bool isHealthy() const;

signals:
    // A link for pairing. The receiver adopts the channel; one that arrives while
    // stopped, or that nobody receives, is closed instead.
    void incoming(ostrel::link::MessageChannel* channel, bool iConnected);

private:
    void onChannel(std::unique_ptr<MessageChannel> channel, bool iConnected) override;
    QCoro::Task<void> dialOut(std::vector<GatewayDevice> devices);

    std::set<std::string> m_dialling;
};

// Keeps this device reachable for incoming shares: the sharing rendezvous and the
// gateway's "share" purpose, handed on as one stream. It neither starts the gateway nor
// dials out.
class SharingPresence final : public Presence {
    Q_OBJECT
public:
    static constexpr const char* kPurpose = "share";

    SharingPresence(PurposeGateway& gateway, std::shared_ptr<Rendezvous> rendezvous, QObject* parent = nullptr);

    // Idempotent; completes once the rendezvous has started and the handler is in place.
    QCoro::Task<void> start();

signals:
    // The receiver adopts the channel; one that nobody receives is closed.
    void incoming(ostrel::link::MessageChannel* channel);

private:
    void onChannel(std::unique_ptr<MessageChannel> channel, bool iConnected) override;
};

}  // namespace ostrel::link
