#pragma once

// A receiving device as the sharing flow runs it (a listener, one session runner per
// connection), and peers that attack it over loopback TCP: garbage, bad lengths, huge
// offers, floods, bytes one at a time, more connections than it serves, and deep nesting
// after an honest handshake. The link tests check that the receiver survives them; the
// link benchmarks measure how long they hold its event loop.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <QObject>
#include <QTimer>

#include "crypto/primitives/crypto_backend.h"
#include "link/device_identity.h"
#include "link/share/session_runner.h"
#include "link/transport/lan_listener.h"

namespace ostrel::link::testing {

// Ticks every few milliseconds and keeps the longest stretch of this thread's own CPU
// time between two ticks: the longest the event loop was held by work of ours. CPU time,
// not the wall clock, so that a busy machine descheduling the thread does not count.
// Also keeps the most the heap grew beyond what it held when the watch started.
class LoopWatch : public QObject {
public:
    LoopWatch();
    std::chrono::nanoseconds longestStall{0};
    std::size_t peakHeapGrowth = 0;

private:
    QTimer m_timer;
    std::chrono::nanoseconds m_last;
    std::size_t m_baseline;
};

// The receiving side: every accepted connection gets a runner that receives, answers its
// verification with yes, and is closed and dropped when its session ends.
class AttackedReceiver : public QObject {
public:
    AttackedReceiver(std::shared_ptr<crypto::CryptoBackend> backend, std::shared_ptr<const DeviceIdentity> identity);
    ~AttackedReceiver() override;

    int port() const { return listener->port(); }
    std::size_t sessions() const { return m_sessions.size(); }
    // Whether no attack is under way and every connection is dropped again.
    bool idle() const { return m_sessions.empty() && listener->openConnections() == 0; }
    // The most sessions open at once.
    std::size_t mostConnections = 0;

    std::unique_ptr<LanListener> listener;
    std::vector<SharedPayload> received;
    std::vector<std::string> failures;

private:
    struct Session;
    void adopt(SocketChannel* channel);
    void drop(SessionRunner* runner);

    std::shared_ptr<crypto::CryptoBackend> m_backend;
    std::shared_ptr<const DeviceIdentity> m_identity;
    std::list<Session> m_sessions;
};

// The attacks, each sent from a thread of its own over plain blocking sockets so that
// neither its time nor its buffers count as the receiver's. Everything they send is made
// when this is built, before anyone watches the receiver.
class LoopbackAttacks {
public:
    // The last attack hands `attacker` through an honest handshake first.
    LoopbackAttacks(crypto::CryptoBackend& backend, std::shared_ptr<const DeviceIdentity> attacker);
    ~LoopbackAttacks();

    // Runs every attack in turn, each until the receiver has dropped every connection
    // again; the names of those after which it had not within ten seconds. The last one
    // (deep nesting) leaves "FormatError: share nodes are nested too deeply" as the
    // receiver's last failure.
    std::vector<std::string> runAll(AttackedReceiver& receiver);
    // The bytes of the deepest payload sent: an honest share as large is its fair cost.
    std::size_t deepPayloadBytes() const { return m_deep.size(); }

private:
    bool settles(AttackedReceiver& receiver, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
    void attack(AttackedReceiver& receiver, const char* name, std::function<void(int port)> run,
                std::vector<std::string>& unsettled);

    crypto::CryptoBackend& m_backend;
    std::shared_ptr<const DeviceIdentity> m_attacker;
    std::string m_garbage;
    std::string m_hugeOffer;
    std::string m_noise;
    std::string m_frames;
    std::string m_commit;
    std::string m_deep;
    std::thread m_thread;
    std::atomic<bool> m_done{true};
};

// Shares `payload` with the receiver as an honest device does, over loopback TCP; true
// once the receiver holds it (as its last received payload).
bool shareHonestly(std::shared_ptr<crypto::CryptoBackend> backend, AttackedReceiver& receiver,
                   std::shared_ptr<const DeviceIdentity> identity, const SharePayload& payload);

}  // namespace ostrel::link::testing
