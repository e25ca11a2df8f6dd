/*
 * Plays hostile peers against a real listener in the same process and names those the receiver
 * failed to shed. The byte strings are built up front; runAll then sends them from a worker thread
 * while the calling thread pumps the event loop that serves the receiver, with m_done telling it
 * when the worker has finished. Each accepted channel becomes a Session that lives until its
 * runner reports an end. The nested share and the honest one run on the calling thread, as they
 * need real handshakes.
 */
#include "tests/link/share/loopback_attacks.h"

#include <arpa/inet.h>
#include <malloc.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <QElapsedTimer>

#include "link/in_memory_peer_store.h"
#include "link/share/transfer_sender.h"
#include "link/transport/connect_to_peer.h"
#include "tests/link/link_test_support.h"

namespace ostrel::link::testing {

namespace {

using namespace std::chrono_literals;
using test::runTask;

// Counts the calling thread alone, so it must be called from the thread being watched; work done
// by the sending thread does not show up.
std::chrono::nanoseconds threadCpuTime() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

// Large blocks are mapped separately and counted in hblkhd, not in uordblks, so both are needed.
std::size_t heapInUse() {
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// Big-endian, with each cast keeping the low byte: 1000 becomes 00 00 03 e8. The braces list four
// chars, so zero bytes are kept.
std::string lengthPrefix(std::uint32_t n) {
    return {static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8), static_cast<char>(n)};
}

// The length covers the type, the newline and the body: type "noise" with body "x" declares 7 and
// takes 11 bytes in all.
std::string messageFrame(const std::string& type, const std::string& body) {
    const std::string encoded = type + '\n' + body;
    return lengthPrefix(static_cast<std::uint32_t>(encoded.size())) + encoded;
}

// The caller owns the descriptor and gives it up through awaitClose.
int dial(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    return fd;
}

// Sends until done or refused (the receiver closing on us ends it early).
void sendAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error; otherwise SIGPIPE would
        // end the whole test process. A send may take only part of the bytes, hence the loop.
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0) return;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

// Waits until the receiver has closed the connection, then closes ours.
void awaitClose(int fd) {
    // Bounds each recv, so a receiver that keeps the connection open cannot block the sending
    // thread for good.
    timeval limit{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    char sink[4096];
    while (::recv(fd, sink, sizeof sink, 0) > 0) {
    }
    ::close(fd);
}

}  // namespace

LoopWatch::LoopWatch() {
    m_last = threadCpuTime();
    m_baseline = heapInUse();
    m_timer.setInterval(2);
    QObject::connect(&m_timer, &QTimer::timeout, this, [this] {
        const auto now = threadCpuTime();
        longestStall = std::max(longestStall, now - m_last);
        m_last = now;
        const std::size_t heap = heapInUse();
        // Subtracting the smaller value keeps the unsigned result from wrapping: with a baseline
        // of 100, a heap of 130 gives 30 and a heap of 90 gives 0.
        peakHeapGrowth = std::max(peakHeapGrowth, heap - std::min(heap, m_baseline));
    });
    m_timer.start();
}

// Members are destroyed in reverse, so both tasks are let go before the runner they came from.
struct AttackedReceiver::Session {
    std::unique_ptr<SessionRunner> runner;
    QCoro::Task<SharedPayload> receiving;
    QCoro::Task<const PairedSession*> connecting;
};

AttackedReceiver::AttackedReceiver(std::shared_ptr<crypto::CryptoBackend> backend,
                                   std::shared_ptr<const DeviceIdentity> identity)
    : m_backend(std::move(backend)), m_identity(std::move(identity)) {
    listener = runTask(LanListener::bind());
    QObject::connect(listener.get(), &LanListener::connectionAccepted, this, [this](SocketChannel* c) { adopt(c); });
}

// Defined here because destroying the list needs Session to be complete, and the header only
// declares it.
AttackedReceiver::~AttackedReceiver() = default;

// Takes ownership of the channel. The event handler is connected before the runner starts, so no
// early event is missed.
void AttackedReceiver::adopt(SocketChannel* channel) {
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
    // Receiving starts before the handshake because a runner ignores a "complete" that arrives
    // while nobody receives.
    session.receiving = r->receive();
    session.connecting = r->connect();
    session.runner = std::move(runner);
    mostConnections = std::max(mostConnections, m_sessions.size());
}

void AttackedReceiver::drop(SessionRunner* r) {
    // Deferred to the event loop because the runner is still emitting its signal when this is
    // called, and adopt may not have stored it yet. A runner can report more than one end; a later
    // call finds no match and does nothing, as r is only compared.
    QTimer::singleShot(0, this, [this, r] {
        for (auto it = m_sessions.begin(); it != m_sessions.end(); ++it) {
            if (it->runner.get() != r) continue;
            it->runner->close();
            m_sessions.erase(it);
            return;
        }
    });
}

LoopbackAttacks::LoopbackAttacks(crypto::CryptoBackend& backend, std::shared_ptr<const DeviceIdentity> attacker)
    : m_backend(backend), m_attacker(std::move(attacker)) {
    m_garbage = toText(backend.randomBytes(64 * 1024));
    // "offer" and its newline take 6 bytes, so the message is exactly as long as the channel
    // allows and cannot be refused for its length prefix.
    m_hugeOffer = messageFrame("commit", std::string(32, 'c')) +
                  messageFrame("offer", std::string(SocketChannel::kMaxMessageBytes - 6, '['));
    // 50,000 messages of 11 bytes, 550,000 bytes in all.
    for (int i = 0; i < 50'000; ++i) m_noise += messageFrame("noise", "x");
    for (int i = 0; i < 64; ++i) m_frames += messageFrame("frame", "0:1:" + std::string(32 * 1024, 'f'));
    m_commit = messageFrame("commit", std::string(32, 'c'));
    // The brackets balance, so this is well-formed JSON and only its depth is at fault: 30,000
    // folders at 29 bytes each plus 15 around them make 870,015 bytes.
    m_deep = R"({"v":1,"nd":[)";
    for (int i = 0; i < 30'000; ++i) m_deep += R"({"n":"f","t":"folder","c":[)";
    for (int i = 0; i < 30'000; ++i) m_deep += "]}";
    m_deep += "]}";
}

LoopbackAttacks::~LoopbackAttacks() {
    // Destroying a joinable std::thread terminates the program, and the thread still uses this
    // object.
    if (m_thread.joinable()) m_thread.join();
}

bool LoopbackAttacks::settles(AttackedReceiver& receiver, std::chrono::milliseconds limit) const {
    QElapsedTimer timer;
    timer.start();
    // The worker must be finished too: a receiver that looks idle may simply not have been dialled
    // yet.
    const auto busy = [&] { return !m_done || !receiver.idle(); };
    do {
        test::pumpEvents(5ms);
    } while (busy() && timer.elapsed() < limit.count());
    return !busy();
}

void LoopbackAttacks::attack(AttackedReceiver& receiver, const char* name, std::function<void(int port)> run,
                             std::vector<std::string>& unsettled) {
    // Joined before m_done is cleared, or a late earlier thread could set it again and make the
    // new attack look finished. Assigning over a joinable thread would also terminate the program.
    if (m_thread.joinable()) m_thread.join();
    m_done = false;
    m_thread = std::thread([this, run = std::move(run), port = receiver.port()] {
        run(port);
        m_done = true;
    });
    if (!settles(receiver)) unsettled.emplace_back(name);
}

std::vector<std::string> LoopbackAttacks::runAll(AttackedReceiver& receiver) {
    std::vector<std::string> unsettled;
    attack(receiver, "garbage and bad lengths", [this](int port) {
        // The last two declare an acceptable length but leave bytes out, so the receiver sits
        // waiting and has to give up on them by its handshake deadline.
        const std::string attacks[] = {
            m_garbage,
            lengthPrefix(0),
            lengthPrefix(SocketChannel::kMaxMessageBytes + 1),
            lengthPrefix(0xffffffff),
            lengthPrefix(SocketChannel::kMaxMessageBytes) + std::string(1000, 'x'),
            lengthPrefix(3) + "ab",
        };
        std::vector<int> sockets;
        for (const std::string& bytes : attacks) {
            sockets.push_back(dial(port));
            sendAll(sockets.back(), bytes);
        }
        // Waiting starts only after everything is sent, so that the connections overlap at the
        // receiver.
        for (int fd : sockets) awaitClose(fd);
    }, unsettled);
    attack(receiver, "8 MiB offers", [this](int port) {
        std::vector<int> sockets;
        for (int i = 0; i < 4; ++i) sockets.push_back(dial(port));
        for (int fd : sockets) sendAll(fd, m_hugeOffer);
        for (int fd : sockets) awaitClose(fd);
    }, unsettled);
    attack(receiver, "floods", [this](int port) {
        const int flooding = dial(port);
        const int early = dial(port);
        sendAll(flooding, m_noise);
        sendAll(early, m_frames);
        awaitClose(flooding);
        awaitClose(early);
    }, unsettled);
    attack(receiver, "dripping and silent peers", [this](int port) {
        const int dripping = dial(port);
        const int silent = dial(port);
        // The commit is 43 bytes, so one byte every 20 ms takes about 860 ms, well past the 300 ms
        // handshake deadline.
        for (std::size_t i = 0; i < m_commit.size(); ++i) {
            sendAll(dripping, m_commit.substr(i, 1));
            std::this_thread::sleep_for(20ms);
        }
        awaitClose(dripping);
        awaitClose(silent);
    }, unsettled);
    attack(receiver, "many connections", [](int port) {
        std::vector<int> sockets;
        for (int i = 0; i < 100; ++i) sockets.push_back(dial(port));
        for (int fd : sockets) awaitClose(fd);
    }, unsettled);

    // Deep nesting after an honest handshake, sealed properly for the session.
    auto channel = runTask(connectToPeer({"", {"127.0.0.1"}, receiver.port(), {}, {}}));
    RawPeer peer(std::move(channel));
    const PairedSession session = runTask(peer.handshake(m_backend, m_attacker, HandshakeRole::initiator));
    // Sealed for this session so that the frames are accepted and the nested JSON reaches the
    // share parser.
    const TransferSender sender = runTask(TransferSender::prepare(m_backend, toBytes(m_deep), *m_attacker, session));
    for (std::int64_t i = 0; i < sender.totalFrames(); ++i) peer.send("frame", sender.frameBody(i));
    peer.send("complete");
    // No worker runs here, and peer still holds its end, so the receiver has to end the connection
    // itself.
    if (!settles(receiver)) unsettled.emplace_back("deep nesting");
    return unsettled;
}

bool shareHonestly(std::shared_ptr<crypto::CryptoBackend> backend, AttackedReceiver& receiver,
                   std::shared_ptr<const DeviceIdentity> identity, const SharePayload& payload) {
    // Counted first, because the receiver may already hold earlier payloads.
    const std::size_t before = receiver.received.size();
    auto dialled = runTask(connectToPeer({"", {"127.0.0.1"}, receiver.port(), {}, {}}));
    SessionRunner sender(std::move(backend), std::move(dialled), std::move(identity),
                         std::make_shared<InMemoryPeerStore>(), HandshakeRole::initiator);
    QObject::connect(&sender, &SessionRunner::sessionEvent, &sender, [&](const SessionEvent& e) {
        if (std::holds_alternative<VerifyPeerRequested>(e)) sender.verifyPeer(true, 0, false);
    });
    runTask(sender.connect());
    runTask(sender.send(payload));
    // The send may finish before the receiver has handled the last message, so the loop is pumped
    // for up to five seconds before the sender closes.
    QElapsedTimer timer;
    timer.start();
    while (receiver.received.size() == before && timer.elapsed() < 5000) test::pumpEvents(5ms);
    runTask(sender.close());
    return receiver.received.size() > before;
}

}  // namespace ostrel::link::testing
