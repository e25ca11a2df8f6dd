// A receiving device as the sharing flow runs it (a listener, one session runner per
// connection), attacked over loopback TCP by peers that send garbage, bad lengths, huge
// offers, floods, deep nesting after an honest handshake, bytes one at a time, and more
// connections than it serves. It must survive all of them: keep listening, keep its
// memory bounded, never hold its event loop for long, and still take an honest share
// afterwards.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <malloc.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <list>
#include <thread>

#include <QElapsedTimer>
#include <QTimer>

#include "link/in_memory_peer_store.h"
#include "link/share/session_runner.h"
#include "link/share/transfer_sender.h"
#include "link/transport/connect_to_peer.h"
#include "link/transport/lan_listener.h"
#include "tests/link/fixed_backend.h"
#include "tests/link/link_test_support.h"

namespace ostrel::link {
namespace {

using namespace std::chrono_literals;
using test::runTask;

std::chrono::nanoseconds threadCpuTime() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

std::size_t heapInUse() {
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// Ticks every few milliseconds and keeps the longest stretch of this thread's own CPU
// time between two ticks: the longest the event loop was held by work of ours. CPU time,
// not the wall clock, so that a busy machine descheduling the test does not count.
class LoopWatch : public QObject {
public:
    LoopWatch() {
        m_last = threadCpuTime();
        m_baseline = heapInUse();
        m_timer.setInterval(2);
        QObject::connect(&m_timer, &QTimer::timeout, this, [this] {
            const auto now = threadCpuTime();
            longestStall = std::max(longestStall, now - m_last);
            m_last = now;
            peakHeapGrowth = std::max(peakHeapGrowth, heapInUse() - std::min(heapInUse(), m_baseline));
        });
        m_timer.start();
    }
    std::chrono::nanoseconds longestStall{0};
    std::size_t peakHeapGrowth = 0;

private:
    QTimer m_timer;
    std::chrono::nanoseconds m_last;
    std::size_t m_baseline;
};

// The receiving side: every accepted connection gets a runner that receives, answers
// its verification with yes, and is closed and dropped when its session ends.
class Receiver : public QObject {
public:
    Receiver(crypto::CryptoBackend& backend, std::shared_ptr<const DeviceIdentity> identity)
        : m_backend(backend), m_identity(std::move(identity)) {
        listener = runTask(LanListener::bind());
        QObject::connect(listener.get(), &LanListener::connectionAccepted, this, [this](SocketChannel* c) { adopt(c); });
    }

    int port() const { return listener->port(); }
    std::size_t sessions() const { return m_sessions.size(); }
    // The most sessions open at once.
    std::size_t mostConnections = 0;

    std::unique_ptr<LanListener> listener;
    std::vector<SharedPayload> received;
    std::vector<std::string> failures;

private:
    struct Session {
        std::unique_ptr<SessionRunner> runner;
        QCoro::Task<SharedPayload> receiving;
        QCoro::Task<const PairedSession*> connecting;
        bool ended = false;
    };

    void adopt(SocketChannel* channel) {
        auto runner = std::make_unique<SessionRunner>(m_backend, std::unique_ptr<MessageChannel>(channel), m_identity,
                                                      std::make_shared<InMemoryPeerStore>(), HandshakeRole::responder);
        runner->setHandshakeDeadline(300ms);
        SessionRunner* r = runner.get();
        QObject::connect(r, &SessionRunner::sessionEvent, this, [this, r](const SessionEvent& e) {
            if (std::holds_alternative<VerifyPeerRequested>(e)) r->verifyPeer(true, 0, false);
            if (const auto* offered = std::get_if<PayloadOffered>(&e)) received.push_back(offered->payload);
            if (const auto* ended = std::get_if<SessionEnded>(&e)) {
                if (ended->reason) failures.push_back(*ended->reason);
                drop(r);
            }
        });
        auto& session = m_sessions.emplace_back();
        session.receiving = r->receive();
        session.connecting = r->connect();
        session.runner = std::move(runner);
        mostConnections = std::max(mostConnections, m_sessions.size());
    }

    void drop(SessionRunner* r) {
        QTimer::singleShot(0, this, [this, r] {
            for (auto it = m_sessions.begin(); it != m_sessions.end(); ++it) {
                if (it->runner.get() != r) continue;
                it->runner->close();
                m_sessions.erase(it);
                return;
            }
        });
    }

    crypto::CryptoBackend& m_backend;
    std::shared_ptr<const DeviceIdentity> m_identity;
    std::list<Session> m_sessions;
};

std::string lengthPrefix(std::uint32_t n) {
    return {static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8), static_cast<char>(n)};
}

std::string messageFrame(const std::string& type, const std::string& body) {
    const std::string encoded = type + '\n' + body;
    return lengthPrefix(static_cast<std::uint32_t>(encoded.size())) + encoded;
}

// Attacks from a thread of their own, over plain blocking sockets, so that neither their
// time nor their buffers count as the receiver's. Each attack gets its buffers ready
// before the receiver is watched.
class Attacker {
public:
    explicit Attacker(int port) : m_port(port) {}
    ~Attacker() {
        if (m_thread.joinable()) m_thread.join();
    }

    void run(std::function<void(Attacker&)> attack) {
        if (m_thread.joinable()) m_thread.join();
        m_done = false;
        m_thread = std::thread([this, attack = std::move(attack)] {
            attack(*this);
            m_done = true;
        });
    }
    bool done() const { return m_done; }

    int dial() const {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(m_port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
        return fd;
    }
    // Sends until done or refused (the receiver closing on us ends it early).
    static void send(int fd, std::string_view bytes) {
        while (!bytes.empty()) {
            const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n <= 0) return;
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
    }
    // Waits until the receiver has closed the connection, then closes ours.
    static void awaitClose(int fd) {
        timeval limit{5, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        char sink[4096];
        while (::recv(fd, sink, sizeof sink, 0) > 0) {
        }
        ::close(fd);
    }

private:
    int m_port;
    std::thread m_thread;
    std::atomic<bool> m_done{true};
};

class LoopbackAttackTest : public ::testing::Test {
protected:
    testing::FixedBackend backend;
    std::shared_ptr<const DeviceIdentity> phone = testing::makeIdentity(backend, "Phone");
    std::shared_ptr<const DeviceIdentity> attackerId = testing::makeIdentity(backend, "Attacker");
    std::shared_ptr<const DeviceIdentity> laptop = testing::makeIdentity(backend, "Laptop");

    // Turns the event loop until the attack is over and the receiver has dropped every
    // connection again.
    static bool settles(Receiver& receiver, const Attacker& attacker, std::chrono::milliseconds limit = 10s) {
        QElapsedTimer timer;
        timer.start();
        const auto busy = [&] {
            return !attacker.done() || receiver.sessions() > 0 || receiver.listener->openConnections() > 0;
        };
        do {
            test::pumpEvents(5ms);
        } while (busy() && timer.elapsed() < limit.count());
        return !busy();
    }
};

TEST_F(LoopbackAttackTest, TheReceiverSurvivesEveryAttack) {
    Receiver receiver(backend, phone);
    Attacker attacker(receiver.port());
    // Everything the attacks send, made before the receiver is watched.
    const std::string garbage = toText(backend.randomBytes(64 * 1024));
    const std::string hugeOffer = messageFrame("commit", std::string(32, 'c')) +
                                  messageFrame("offer", std::string(SocketChannel::kMaxMessageBytes - 6, '['));
    std::string noise;
    for (int i = 0; i < 50'000; ++i) noise += messageFrame("noise", "x");
    std::string frames;
    for (int i = 0; i < 64; ++i) frames += messageFrame("frame", "0:1:" + std::string(32 * 1024, 'f'));
    const std::string commit = messageFrame("commit", std::string(32, 'c'));
    std::string deep = R"({"v":1,"nd":[)";
    for (int i = 0; i < 30'000; ++i) deep += R"({"n":"f","t":"folder","c":[)";
    for (int i = 0; i < 30'000; ++i) deep += "]}";
    deep += "]}";

    LoopWatch watch;
    const auto attack = [&](const char* name, std::function<void(Attacker&)> run) {
        attacker.run(std::move(run));
        EXPECT_TRUE(settles(receiver, attacker)) << name;
    };
    attack("garbage and bad lengths", [&](Attacker& a) {
        const std::string attacks[] = {
            garbage,
            lengthPrefix(0),
            lengthPrefix(SocketChannel::kMaxMessageBytes + 1),
            lengthPrefix(0xffffffff),
            lengthPrefix(SocketChannel::kMaxMessageBytes) + std::string(1000, 'x'),
            lengthPrefix(3) + "ab",
        };
        std::vector<int> sockets;
        for (const std::string& bytes : attacks) {
            sockets.push_back(a.dial());
            Attacker::send(sockets.back(), bytes);
        }
        for (int fd : sockets) Attacker::awaitClose(fd);
    });
    attack("8 MiB offers", [&](Attacker& a) {
        std::vector<int> sockets;
        for (int i = 0; i < 4; ++i) sockets.push_back(a.dial());
        for (int fd : sockets) Attacker::send(fd, hugeOffer);
        for (int fd : sockets) Attacker::awaitClose(fd);
    });
    attack("floods", [&](Attacker& a) {
        const int flooding = a.dial();
        const int early = a.dial();
        Attacker::send(flooding, noise);
        Attacker::send(early, frames);
        Attacker::awaitClose(flooding);
        Attacker::awaitClose(early);
    });
    attack("dripping and silent peers", [&](Attacker& a) {
        const int dripping = a.dial();
        const int silent = a.dial();
        for (std::size_t i = 0; i < commit.size(); ++i) {
            Attacker::send(dripping, commit.substr(i, 1));
            std::this_thread::sleep_for(20ms);
        }
        Attacker::awaitClose(dripping);
        Attacker::awaitClose(silent);
    });
    attack("many connections", [&](Attacker& a) {
        std::vector<int> sockets;
        for (int i = 0; i < 100; ++i) sockets.push_back(a.dial());
        for (int fd : sockets) Attacker::awaitClose(fd);
    });
    EXPECT_LE(receiver.mostConnections, static_cast<std::size_t>(receiver.listener->maxConnections()));
    {
        // Deep nesting after an honest handshake, sealed properly for the session.
        auto channel = runTask(connectToPeer({"", {"127.0.0.1"}, receiver.port(), {}, {}}));
        testing::RawPeer peer(std::move(channel));
        const PairedSession session = runTask(peer.handshake(backend, attackerId, HandshakeRole::initiator));
        const TransferSender sender = runTask(TransferSender::prepare(backend, toBytes(deep), *attackerId, session));
        for (std::int64_t i = 0; i < sender.totalFrames(); ++i) peer.send("frame", sender.frameBody(i));
        peer.send("complete");
        EXPECT_TRUE(settles(receiver, attacker)) << "deep nesting";
        ASSERT_FALSE(receiver.failures.empty());
        EXPECT_EQ(receiver.failures.back(), "FormatError: share nodes are nested too deeply");
    }

    EXPECT_TRUE(receiver.listener->isListening());
    EXPECT_TRUE(receiver.received.empty());
    // Under the sanitizers every step costs several times more and the allocator is not
    // the one measured: the limits hold for the program as it ships.
    if (!testing::kSanitizedBuild) {
        EXPECT_LT(watch.longestStall, 50ms) << "longest stretch of loop work: "
                                            << std::chrono::duration_cast<std::chrono::milliseconds>(watch.longestStall).count()
                                            << " ms";
        EXPECT_LT(watch.peakHeapGrowth, 32u * 1024 * 1024) << watch.peakHeapGrowth;
    }

    // And an honest share still goes through.
    auto dialled = runTask(connectToPeer({"", {"127.0.0.1"}, receiver.port(), {}, {}}));
    SessionRunner sender(backend, std::move(dialled), laptop, std::make_shared<InMemoryPeerStore>(), HandshakeRole::initiator);
    QObject::connect(&sender, &SessionRunner::sessionEvent, &sender, [&](const SessionEvent& e) {
        if (std::holds_alternative<VerifyPeerRequested>(e)) sender.verifyPeer(true, 0, false);
    });
    runTask(sender.connect());
    const SharePayload payload{ShareScope::secrets, {ShareNode{"Bank", "secret", "", std::nullopt, {}, {}}}, "Laptop", 1,
                               std::nullopt};
    runTask(sender.send(payload));
    QElapsedTimer timer;
    timer.start();
    while (receiver.received.empty() && timer.elapsed() < 5000) test::pumpEvents(5ms);
    ASSERT_EQ(receiver.received.size(), 1u);
    EXPECT_EQ(*receiver.received[0], payload);
    runTask(sender.close());
}

}  // namespace
}  // namespace ostrel::link
