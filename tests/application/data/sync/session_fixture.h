#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QTcpServer>
#include <QTcpSocket>

#include "application/data/sync/sync_session.h"
#include "link/transport/socket_channel.h"
#include "tests/application/data/sync/sync_fixture.h"
#include "tests/support/qt/memory_channel.h"
#include "tests/support/qt/run_task.h"
#include "tests/support/qt/tap_channel.h"

namespace ostrel::test {

// Two connected SocketChannels over 127.0.0.1.
inline std::pair<std::unique_ptr<link::MessageChannel>, std::unique_ptr<link::MessageChannel>> tcpPair() {
    QTcpServer server;
    EXPECT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    auto* client = new QTcpSocket();
    client->connectToHost(QHostAddress::LocalHost, server.serverPort());
    for (int i = 0; i < 200 && (!server.hasPendingConnections() || client->state() != QAbstractSocket::ConnectedState);
         ++i) {
        pumpEvents(std::chrono::milliseconds(10));
    }
    QTcpSocket* accepted = server.nextPendingConnection();
    EXPECT_NE(accepted, nullptr);
    accepted->setParent(nullptr);
    return {std::make_unique<link::SocketChannel>(client), std::make_unique<link::SocketChannel>(accepted)};
}

// The fixture's two devices, each able to open sync sessions over a channel.
class SessionTest : public TwoDeviceTest {
protected:
    using TwoDeviceTest::TwoDeviceTest;

    std::unique_ptr<SyncSession> sessionOf(bool first, std::unique_ptr<link::MessageChannel> channel,
                                           const crypto::VaultSession& session,
                                           std::shared_ptr<const link::DeviceIdentity> identity = nullptr,
                                           SyncSession::Callbacks callbacks = {},
                                           SyncSession::Options options = patient()) {
        VaultRepository& r = first ? *repo : *peer->repo;
        DeviceSync& s = first ? sync : *peerSync;
        return std::make_unique<SyncSession>(std::move(channel), r, s, session,
                                             crypto::SecureBytes::copyOf(*hardwareSecret.stored()), backend,
                                             std::move(identity), std::move(callbacks), options);
    }

    // No test here waits for a session's time-outs, and none may lose to them: a large
    // exchange pinned to a busy core took most of eight seconds. A session that hangs
    // fails the test through runTask's own limit instead.
    static SyncSession::Options patient() {
        SyncSession::Options options;
        options.authTimeout = std::chrono::hours(1);
        options.roundTimeout = std::chrono::hours(1);
        return options;
    }

    std::shared_ptr<const link::DeviceIdentity> newIdentity(const std::string& name) {
        auto identity = std::make_shared<link::DeviceIdentity>();
        identity->signingKeyPair = backend.generateEd25519KeyPair();
        identity->exchangeKeyPair = backend.generateX25519KeyPair();
        identity->displayName = name;
        return identity;
    }
};

}  // namespace ostrel::test
