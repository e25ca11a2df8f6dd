/*
 * Devices in one process find each other through a shared map while their traffic still crosses
 * real sockets. start() binds a listener, publishes its port under the device's fingerprint and
 * tells the started members their new peer lists; stop() withdraws the port and tells them again.
 * dial() reads the same map, so a peer is found only while its port is published.
 */
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <QPointer>

#include "link/rendezvous/rendezvous.h"
#include "link/transport/connect_to_peer.h"
#include "link/transport/lan_listener.h"
#include "link/transport/socket_channel.h"

namespace ostrel::test {

// Where the test's devices find each other: fingerprint to the port of a started
// rendezvous. Nothing is advertised or swept; each device is told the others' ports.
struct LoopbackDirectory {
    std::map<std::string, int> ports;
    // Every rendezvous of the directory, for telling them the lists again.
    std::vector<QPointer<link::Rendezvous>> members;
};

// A real listener and real TCP dials over 127.0.0.1, with the peer list coming from the
// directory instead of discovery.
class LoopbackRendezvous final : public link::Rendezvous {
public:
    LoopbackRendezvous(std::shared_ptr<LoopbackDirectory> directory, std::string fingerprint)
        : m_directory(std::move(directory)), m_fingerprint(std::move(fingerprint)) {}
    // Withdraws the port without an announcement, so the others keep their old list until the next
    // announceAll(). The entry in members stays behind as a null pointer and is swept then.
    ~LoopbackRendezvous() override { m_directory->ports.erase(m_fingerprint); }

    QCoro::Task<void> start() override {
        if (m_listener) co_return;
        QCoro::Task<std::unique_ptr<link::LanListener>> binding = link::LanListener::bind();
        m_listener = co_await std::move(binding);
        // Connected before the port is published, so that a peer told of it cannot dial in while
        // accepted channels would go unheard.
        connect(m_listener.get(), &link::LanListener::connectionAccepted, this,
                [this](link::SocketChannel* channel) { emit incoming(channel); });
        m_directory->ports[m_fingerprint] = m_listener->port();
        m_directory->members.push_back(this);
        announceAll(*m_directory);
    }
    QCoro::Task<void> stop() override {
        m_directory->ports.erase(m_fingerprint);
        // Moving the listener out makes isStarted() false before the wait, so an announcement
        // during the close skips this device. The local variable keeps the listener alive until
        // the close is done.
        std::unique_ptr<link::LanListener> listener = std::move(m_listener);
        if (listener) {
            QCoro::Task<void> closing = listener->close();
            co_await std::move(closing);
        }
        announceAll(*m_directory);
    }
    bool isStarted() const override { return m_listener != nullptr; }
    QCoro::Task<std::unique_ptr<link::MessageChannel>> dial(link::RendezvousPeer peer) override {
        // peers() puts the fingerprint in both fields, which is why the id works as the map's key.
        // An unpublished peer gives a null channel, the same answer as a failed connection.
        const auto it = m_directory->ports.find(peer.id);
        if (it == m_directory->ports.end()) co_return std::unique_ptr<link::MessageChannel>();
        try {
            QCoro::Task<std::unique_ptr<link::SocketChannel>> connecting =
                link::connectToPeer(link::DiscoveredPeer{"", {"127.0.0.1"}, it->second, peer.fingerprint, std::nullopt});
            std::unique_ptr<link::SocketChannel> channel = co_await std::move(connecting);
            co_return std::unique_ptr<link::MessageChannel>(std::move(channel));
        } catch (...) {
            co_return std::unique_ptr<link::MessageChannel>();
        }
    }
    std::vector<link::RendezvousPeer> peers() const override {
        std::vector<link::RendezvousPeer> out;
        for (const auto& [fingerprint, port] : m_directory->ports) {
            if (fingerprint != m_fingerprint) out.push_back({fingerprint, fingerprint});
        }
        return out;
    }

    static void announceAll(LoopbackDirectory& directory) {
        // Dead members go first, because the loop below dereferences each one without a check.
        std::erase_if(directory.members, [](const auto& m) { return m.isNull(); });
        for (const auto& member : directory.members) {
            if (member->isStarted()) emit member->peersChanged(member->peers());
        }
    }

private:
    std::shared_ptr<LoopbackDirectory> m_directory;
    std::string m_fingerprint;
    std::unique_ptr<link::LanListener> m_listener;
};

}  // namespace ostrel::test
