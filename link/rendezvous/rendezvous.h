#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QObject>
#include <qcoro/qcorotask.h>

#include "link/transport/message_channel.h"

namespace ostrel::link {

// A device found for one service type, as callers see it: they match it against their
// paired peers by fingerprint and hand it back to dial.
struct RendezvousPeer {
    // The fingerprint when the device has one, otherwise "host:port".
    std::string id;
    std::optional<std::string> fingerprint;

    bool operator==(const RendezvousPeer&) const = default;
};

// The local-network meeting point of one service type: makes this device reachable and
// discoverable, lists the other devices found for the same type, hands over the
// connections they open, and dials one of them on request.
class Rendezvous : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Brings the rendezvous up; never fails (it runs with whatever part came up). A
    // second start while started does nothing.
    virtual QCoro::Task<void> start() = 0;
    // Takes everything down; may be called in any state.
    virtual QCoro::Task<void> stop() = 0;
    virtual bool isStarted() const = 0;
    // A new channel to the peer, or nothing when it is no longer listed or every
    // attempt failed. The caller owns the channel.
    virtual QCoro::Task<std::unique_ptr<MessageChannel>> dial(RendezvousPeer peer) = 0;
    virtual std::vector<RendezvousPeer> peers() const = 0;
    // What the caller's protocol made of the channel the last dial to this peer gave:
    // whether the device at the other end proved to be the peer. Announcements are not
    // authenticated, so a rendezvous that knows several ways to one fingerprint tries the
    // proven one first and one that failed last.
    virtual void reportDial(const RendezvousPeer& peer, bool authenticated) {
        (void)peer;
        (void)authenticated;
    }

signals:
    // The complete list, after every change.
    void peersChanged(const std::vector<ostrel::link::RendezvousPeer>& peers);
    // A connection another device opened. The receiver adopts the channel (it has no
    // parent); one that nobody receives is closed at once, so the dialling device is not
    // left waiting for an answer that never comes.
    void incoming(ostrel::link::MessageChannel* channel);
};

// What the rendezvous factory is given: only the sync engine passes an account tag, so
// that its rendezvous lists only devices of the same account.
struct RendezvousOptions {
    std::optional<std::string> accountTag;
    std::string displayName;
    std::string fingerprint;
    std::string serviceType;
};

// Makes a new, stopped rendezvous.
using RendezvousFactory = std::function<std::unique_ptr<Rendezvous>(const RendezvousOptions&)>;

}  // namespace ostrel::link
