/*
 * Drives AutoSyncService through its whole life, from starting and linking with peers over rounds
 * of syncing to stopping, and checks who dials, which sessions live and what status is reported.
 * The fixture hands the engine its surroundings as inputs: a rendezvous, sessions, timers and
 * watches that the tests steer by hand. A test starts the engine, lists a peer or lets one
 * connect, settles the event loop so that a session exists, and then fires that session's hooks as
 * a real link would. Time moves only when the fake timers are advanced, apart from one test that
 * uses real TCP sockets and waits in real time. The engine's callbacks write what they report into
 * the fixture, where the expectations read it.
 */
#include <gtest/gtest.h>

#include <QTcpServer>
#include <QTcpSocket>

#include <algorithm>
#include <utility>
#include <vector>

#include "application/data/sync/auto_sync_service.h"
#include "crypto/primitives/default_crypto_backend.h"
#include "link/device_identity.h"
#include "link/transport/connect_to_peer.h"
#include "link/transport/socket_channel.h"
#include "tests/application/data/sync/engine_fakes.h"
#include "tests/support/qt/run_task.h"

namespace ostrel::test {
namespace {

// Lies between the two peers in text order, so both sides of the dialling rule can be tested: this
// device is the smaller one towards kLarger and the larger one towards kSmaller.
constexpr const char* kOwn = "5555-5555-5555-5555";
constexpr const char* kSmaller = "1111-1111-1111-1111";
constexpr const char* kLarger = "9999-9999-9999-9999";

class FakeProximity final : public SyncProximity {
public:
    // The co_return makes this a coroutine, so the exception is kept in the task and comes out
    // where the engine awaits it, not at the call itself.
    QCoro::Task<void> start(std::string) override {
        if (failsToStart) throw std::runtime_error("no Bluetooth adapter");
        co_return;
    }
    bool failsToStart = false;
    QCoro::Task<void> stop() override { co_return; }
    QCoro::Task<bool> canHost() override { co_return false; }
    // Notes the fingerprint before reporting failure, so a test can see which beacons the engine
    // acted on although no hotspot ever comes up.
    QCoro::Task<HotspotRole> bringUp(ProximitySighting sighting) override {
        bringUps.push_back(sighting.fingerprint);
        co_return HotspotRole::failed;
    }
    QCoro::Task<HotspotRole> host() override { co_return HotspotRole::failed; }
    QCoro::Task<void> stopHosting() override { co_return; }
    std::vector<std::string> bringUps;
};

// A session over a real TCP channel, ending as the program's sessions end: from inside
// the channel's own signal it first lets a waiting round return, then marks itself closed
// and tells the engine.
class ChannelSession final : public EngineSession {
public:
    // The signal is connected before listen() so that an end noticed as soon as listening begins
    // still reaches onEnded(). The channel is also the context object, so the connection goes away
    // together with it.
    ChannelSession(std::unique_ptr<link::MessageChannel> channel, EngineSessionHooks hooks)
        : m_channel(std::move(channel)), m_hooks(std::move(hooks)) {
        QObject::connect(m_channel.get(), &link::MessageChannel::incomingEnded, m_channel.get(), [this] { onEnded(); });
        m_channel->listen();
    }
    // Waits until the channel ends: m_waiter keeps a copy of the completer, and completing that
    // copy in onEnded() resumes the wait here. The result is false on both paths, so no round of
    // this session reports success.
    QCoro::Task<bool> syncNow() override {
        if (m_closed) co_return false;
        Completer<bool> waiter;
        m_waiter = waiter;
        co_await waiter;
        co_return false;
    }
    QCoro::Task<void> close() override {
        m_closed = true;
        co_return;
    }
    bool syncAllowed() const override { return false; }
    bool inSync() const override { return false; }
    void sendRevocation(const Bytes&) override {}

private:
    // complete() may resume the engine's waiting round, and onClosed() enters the engine, both
    // while the channel's signal is still on the stack. If either released the session at once,
    // the write to m_closed or the return into the channel would touch freed memory.
    void onEnded() {
        if (m_waiter) m_waiter->complete(false);
        m_closed = true;
        if (m_hooks.onClosed) m_hooks.onClosed();
    }

    std::unique_ptr<link::MessageChannel> m_channel;
    EngineSessionHooks m_hooks;
    // Empty until a round has waited, so a channel that ends before any round skips the wake-up
    // and goes straight to the closed hook.
    std::optional<Completer<bool>> m_waiter;
    bool m_closed = false;
};

// Dials every listed peer at one TCP port of 127.0.0.1.
class TcpRendezvous final : public link::Rendezvous {
public:
    explicit TcpRendezvous(quint16 port) : m_port(port) {}
    QCoro::Task<void> start() override { co_return; }
    QCoro::Task<void> stop() override { co_return; }
    bool isStarted() const override { return true; }
    // A connection that fails for whatever reason becomes a null channel instead of an exception,
    // so the caller has to test the pointer to learn that the dial did not succeed.
    QCoro::Task<std::unique_ptr<link::MessageChannel>> dial(link::RendezvousPeer peer) override {
        try {
            QCoro::Task<std::unique_ptr<link::SocketChannel>> connecting =
                link::connectToPeer(link::DiscoveredPeer{"", {"127.0.0.1"}, m_port, peer.fingerprint, std::nullopt});
            std::unique_ptr<link::SocketChannel> channel = co_await std::move(connecting);
            co_return std::unique_ptr<link::MessageChannel>(std::move(channel));
        } catch (...) {
            co_return std::unique_ptr<link::MessageChannel>();
        }
    }
    // Stays empty because the test announces peers through the peersChanged signal instead.
    std::vector<link::RendezvousPeer> peers() const override { return {}; }

private:
    quint16 m_port;
};

class AutoSyncServiceTest : public ::testing::Test {
protected:
    // The callbacks capture the fixture and the inputs hold plain pointers to its proximity and
    // watch, so an engine made here must not outlive the fixture.
    std::unique_ptr<AutoSyncService> makeEngine() {
        AutoSyncService::Inputs in;
        in.hardwareSecret = crypto::SecureBytes::copyOf(Bytes(32, 7));
        in.accountTag = "tag";
        in.ownFingerprint = kOwn;
        in.pairedFingerprints = {kSmaller, kLarger};
        in.syncRoot = [this] { return root; };
        // The engine gets only a HeldEngineSession around the fake, while the fixture owns the
        // fake itself. That lets a test read `closed` and `released` after the engine has let go.
        // Each call adds one entry to channels, kept and sessions, so the same index in all three
        // belongs to one link.
        in.makeSession = [this](std::unique_ptr<link::MessageChannel> channel, const crypto::SecureBytes& secret,
                                EngineSessionHooks hooks) -> std::unique_ptr<EngineSession> {
            EXPECT_EQ(secret.size(), 32u);
            channels.push_back(std::move(channel));
            kept.push_back(std::make_unique<FakeEngineSession>(std::move(hooks), script));
            sessions.push_back(kept.back().get());
            return std::make_unique<HeldEngineSession>(*kept.back());
        };
        // The gate is read each time a rendezvous is made, so a test can change it between starts.
        // `current` is a plain pointer to the newest one and is good only while the engine keeps
        // that rendezvous.
        in.makeRendezvous = [this]() -> std::unique_ptr<link::Rendezvous> {
            auto rendezvous = std::make_unique<FakeRendezvous>(&liveRendezvous, &tornDown);
            rendezvous->startGate = rendezvousGate;
            current = rendezvous.get();
            ++rendezvousMade;
            return rendezvous;
        };
        in.proximity = &proximity;
        in.connectivity = &watch;
        in.revocations = [this] { return log; };
        in.onSynced = [this](const std::string& fp) { synced.push_back(fp); };
        in.onStatus = [this](const SyncEngineStatus& s) { status = s; };
        in.onPeerStatus = [this](const PeerLinkMap& m) { peerMap = m; };
        in.timers = timers;
        in.nowMs = [this] { return timers->clock().nowMs(); };
        // A fixed jitter makes the waiting time of the larger device exact: 500 + 250 = 750 ms.
        in.jitter = [] { return 250; };
        return std::make_unique<AutoSyncService>(std::move(in));
    }

    void startEngine() {
        engine = makeEngine();
        runTask(engine->start());
        ASSERT_TRUE(current);
    }
    // The session the engine made last, told that the peer proved `fingerprint`.
    FakeEngineSession* authenticate(const std::string& fingerprint) {
        // Needs a session to exist already, so settle after connectIn() or list() first. With
        // several peers, authenticate each before letting the next one link, because only the
        // newest session is reached.
        FakeEngineSession* session = sessions.back();
        session->hooks.onAuthenticated(fingerprint);
        return session;
    }
    // Lets queued events and resumed coroutines run. It does not advance the fake timers, so no
    // tick or timeout falls due through it.
    void settle() { pumpEvents(std::chrono::milliseconds(1)); }
    // For real sockets, whose events arrive in their own time: pumps up to 300 times 10 ms, about
    // 3 seconds, and returns the condition's last value instead of failing by itself.
    static bool waitUntil(const std::function<bool()>& done) {
        for (int i = 0; i < 300 && !done(); ++i) pumpEvents(std::chrono::milliseconds(10));
        return done();
    }

    std::shared_ptr<FakeTimers> timers = std::make_shared<FakeTimers>(1'000'000);
    // One script is shared by all the sessions, so changing it also changes how sessions that
    // already exist behave.
    std::shared_ptr<FakeEngineSession::Script> script = std::make_shared<FakeEngineSession::Script>();
    // When set, the start of each new rendezvous is held until the test completes the gate; when
    // empty, starting does not wait.
    std::optional<Completer<bool>> rendezvousGate;
    std::int64_t root = 1;
    int liveRendezvous = 0;
    int tornDown = 0;
    int rendezvousMade = 0;
    FakeRendezvous* current = nullptr;
    FakeProximity proximity;
    struct Watch final : ConnectivityWatch {
        void start() override {}
    } watch;
    RevocationLog log;
    std::vector<std::unique_ptr<link::MessageChannel>> channels;
    // Every session the engine made, kept past the engine's hold on it.
    std::vector<std::unique_ptr<FakeEngineSession>> kept;
    std::vector<FakeEngineSession*> sessions;
    std::vector<std::string> synced;
    SyncEngineStatus status;
    PeerLinkMap peerMap;
    // Declared last so that it is destroyed first: its callbacks still refer to the members above.
    std::unique_ptr<AutoSyncService> engine;
};

TEST_F(AutoSyncServiceTest, TheSmallerFingerprintDialsAtOnceTheLargerWaitsAndYields) {
    startEngine();
    // This device is the smaller one towards kLarger, the larger one towards kSmaller.
    current->list({kLarger, kSmaller});
    settle();
    EXPECT_EQ(current->dialled, std::vector<std::string>{kLarger});
    // One millisecond short of the 750 ms wait, so the larger side must still be silent here.
    timers->advance(std::chrono::milliseconds(749));
    EXPECT_EQ(current->dialled.size(), 1u);
    timers->advance(std::chrono::milliseconds(1));  // 500 ms + the 250 ms jitter
    settle();
    EXPECT_EQ(current->dialled, (std::vector<std::string>{kLarger, kSmaller}));

    // When the other side connected first and proved who it is, the waiting device does
    // not dial.
    runTask(engine->stop());
    // A new engine makes a new rendezvous, so `current` now points to one whose list of dialled
    // peers starts empty.
    startEngine();
    current->list({kSmaller});
    current->connectIn();
    settle();
    authenticate(kSmaller);
    // Well past the 750 ms wait, so an empty list shows that the dial was given up and not merely
    // still pending.
    timers->advance(std::chrono::milliseconds(1000));
    settle();
    EXPECT_TRUE(current->dialled.empty());
}

TEST_F(AutoSyncServiceTest, ConnectionsThatNeverAuthenticateDoNotStopTheWaitingDeviceFromDialling) {
    startEngine();
    script->allowed = false;  // any host may connect, and say nothing
    current->connectIn();
    current->connectIn();
    settle();
    current->list({kSmaller});
    // Past the 750 ms wait but far below the 15 seconds after which a silent link is closed, so
    // both silent connections are still open when the dial is made. Only a proved fingerprint may
    // cancel it.
    timers->advance(std::chrono::milliseconds(1000));
    settle();
    EXPECT_EQ(current->dialled, std::vector<std::string>{kSmaller});
}

TEST_F(AutoSyncServiceTest, ASessionEndingFromInsideItsClosedHookIsReleasedOnlyAfterTheCall) {
    // The hook runs from inside the channel's own signal when the peer goes away: the
    // session and its channel must still exist when the call returns into them.
    startEngine();
    current->connectIn();
    settle();
    authenticate(kSmaller);
    current->list({kLarger});
    settle();
    ASSERT_EQ(sessions.size(), 2u);
    authenticate(kLarger);
    // Covers one session that came in and one that was dialled, since both have to follow the same
    // rule of delayed release.
    for (FakeEngineSession* session : {sessions[0], sessions[1]}) {
        // Copied first, so that the function being run does not depend on the session's own copy
        // of the hook.
        const std::function<void()> hook = session->hooks.onClosed;
        hook();
        EXPECT_FALSE(session->released);
        settle();
        EXPECT_TRUE(session->released);
    }
    EXPECT_EQ(engine->sessions().count(), 0u);
    EXPECT_TRUE(peerMap.empty());
}

TEST_F(AutoSyncServiceTest, APeerThatGoesAwayAndAHostThatClosesWhatItAcceptsEndNoSessionTooEarly) {
    // Real sockets: a host that closes every connection it accepts, and a peer that
    // connects and goes away. (Under AddressSanitizer a session freed inside its channel's
    // signal stops the program.)
    QTcpServer closer;
    ASSERT_TRUE(closer.listen(QHostAddress::LocalHost, 0));
    int turnedAway = 0;
    QObject::connect(&closer, &QTcpServer::newConnection, &closer, [&] {
        while (QTcpSocket* socket = closer.nextPendingConnection()) {
            ++turnedAway;
            socket->abort();
            socket->deleteLater();
        }
    });
    // Only what the LAN path needs is set. Proximity, connectivity and the status callbacks keep
    // their defaults, so the engine has to run without them.
    AutoSyncService::Inputs in;
    in.hardwareSecret = crypto::SecureBytes::copyOf(Bytes(32, 7));
    in.ownFingerprint = kOwn;
    in.syncRoot = [] { return 1; };
    in.makeSession = [](std::unique_ptr<link::MessageChannel> channel, const crypto::SecureBytes&,
                        EngineSessionHooks hooks) -> std::unique_ptr<EngineSession> {
        return std::make_unique<ChannelSession>(std::move(channel), std::move(hooks));
    };
    TcpRendezvous* rendezvous = nullptr;
    // The port is copied into the lambda, while `rendezvous` is captured by reference so that the
    // test can emit signals on the object the engine owns. The pointer is used only until the
    // engine stops.
    in.makeRendezvous = [&, port = closer.serverPort()]() -> std::unique_ptr<link::Rendezvous> {
        auto made = std::make_unique<TcpRendezvous>(port);
        rendezvous = made.get();
        return made;
    };
    in.timers = timers;
    engine = std::make_unique<AutoSyncService>(std::move(in));
    runTask(engine->start());
    for (int i = 0; i < 3; ++i) {
        emit rendezvous->peersChanged({{kLarger, kLarger}});
        // Asking for more than i refusals makes each turn wait for a new connection: at i = 2 the
        // third one must have been turned away. Without that, a count of zero left from the turn
        // before would pass at once.
        ASSERT_TRUE(waitUntil([&] { return turnedAway > i && engine->sessions().count() == 0; }));
        // Gives work that was put off, such as releasing the session, time to run before the next
        // turn.
        pumpEvents(std::chrono::milliseconds(20));
    }

    QTcpServer listener;
    ASSERT_TRUE(listener.listen(QHostAddress::LocalHost, 0));
    for (int i = 0; i < 3; ++i) {
        QTcpSocket peer;
        peer.connectToHost(QHostAddress::LocalHost, listener.serverPort());
        ASSERT_TRUE(peer.waitForConnected(2000));
        ASSERT_TRUE(waitUntil([&] { return listener.hasPendingConnections(); }));
        QTcpSocket* accepted = listener.nextPendingConnection();
        // A pending socket is a child of its server, which would delete it. Detaching it leaves
        // the channel as the one owner.
        accepted->setParent(nullptr);
        emit rendezvous->incoming(new link::SocketChannel(accepted));
        // Checked without pumping events: the session must exist as soon as the signal returns.
        ASSERT_EQ(engine->sessions().count(), 1u);
        peer.abort();
        ASSERT_TRUE(waitUntil([&] { return engine->sessions().count() == 0; }));
        pumpEvents(std::chrono::milliseconds(20));
    }
    runTask(engine->stop());
}

TEST_F(AutoSyncServiceTest, AMergeThatRemovesAPeerEndsItsSessionsAndARemovalHereEndsThemAtOnce) {
    startEngine();
    current->connectIn();
    settle();
    FakeEngineSession* inbound = authenticate(kSmaller);
    current->list({kLarger});
    settle();
    FakeEngineSession* outbound = authenticate(kLarger);

    // A diff applied on one session: every authenticated peer is checked again.
    script->admitted = false;
    inbound->hooks.onApplied();
    EXPECT_FALSE(inbound->closed);  // not from inside the apply
    settle();
    EXPECT_GE(inbound->rechecks, 1);
    EXPECT_TRUE(inbound->closed);
    EXPECT_TRUE(outbound->closed);
    EXPECT_TRUE(peerMap.empty());

    // Removing a device here: its notice goes out, then its session ends.
    script->admitted = true;
    crypto::DefaultCryptoBackend backend;
    crypto::AsymmetricKeyPair authority = backend.generateEd25519KeyPair();
    const Bytes key(32, 0x42);
    current->connectIn();
    settle();
    FakeEngineSession* removed = authenticate(link::DeviceIdentity::fingerprintOf(key));
    // The engine sees the log only through its revocations callback, so the entry has to be in
    // place before notifyRevoked() is called.
    log.add(DeviceRevocation::issue(5, authority, backend, key));
    authority.destroy();
    script->admitted = false;
    runTask(engine->sessions().notifyRevoked(key));
    // Checked before settling: the notice must have gone out by the time the task finishes, since
    // a closed session could no longer carry it.
    EXPECT_EQ(removed->revocationsSent.size(), 1u);
    settle();
    EXPECT_TRUE(removed->closed);
    EXPECT_EQ(engine->sessions().count(), 0u);
}

TEST_F(AutoSyncServiceTest, TheTickSkipsAPeerFoundInSyncUntilTheRootChanges) {
    startEngine();
    current->list({kLarger});
    settle();
    ASSERT_EQ(sessions.size(), 1u);
    FakeEngineSession* session = authenticate(kLarger);
    EXPECT_EQ(session->rounds, 1);

    // The dial's own round found the two in sync but the cursor learns that from the
    // first driven round; after it the tick leaves the peer alone.
    timers->advance(std::chrono::milliseconds(20'000));
    settle();
    EXPECT_EQ(session->rounds, 2);
    // Twice the span that was enough for the round before, and still no new round, because the
    // root is unchanged and the peer is known to be in sync.
    timers->advance(std::chrono::milliseconds(40'000));
    settle();
    EXPECT_EQ(session->rounds, 2);
    // A local change (a pass) drives it whatever the cursor says; a new root makes the
    // tick poll again.
    runTask(engine->syncNow());
    EXPECT_EQ(session->rounds, 3);
    root = 2;
    timers->advance(std::chrono::milliseconds(20'000));
    settle();
    EXPECT_EQ(session->rounds, 4);
    EXPECT_EQ(peerMap.at(kLarger), (PeerLinkStatus{true, false, SyncTransportKind::wifi}));
    EXPECT_EQ(status.transport, SyncTransportKind::wifi);

    // A round that skipped the peer's version for its clock shows so on the link.
    session->script->clockAhead = true;
    runTask(engine->syncNow());
    EXPECT_TRUE(peerMap.at(kLarger).clockAhead);
}

TEST_F(AutoSyncServiceTest, OnlyARoundGroupThatCompletedCountsAsASync) {
    startEngine();
    current->list({kLarger});
    settle();
    FakeEngineSession* session = authenticate(kLarger);
    script->completes = false;  // the round timed out
    runTask(engine->syncNow());
    // The dial's own round plus the one driven here. Both ran, yet neither may set the time of the
    // last sync.
    EXPECT_EQ(session->rounds, 2);
    EXPECT_FALSE(status.lastSyncedMs);
    EXPECT_TRUE(synced.empty());
    EXPECT_FALSE(status.syncing);

    script->completes = true;
    script->inSyncAfter = false;  // data was exchanged
    // Moves the clock off its starting value of 1'000'000, so the time expected below, 1'000'005,
    // can only come from this round.
    timers->advance(std::chrono::milliseconds(5));
    runTask(engine->syncNow());
    EXPECT_EQ(status.lastSyncedMs, 1'000'005);
    EXPECT_EQ(synced, std::vector<std::string>{kLarger});
}

TEST_F(AutoSyncServiceTest, APeerThatFailsAuthenticationIsClosedAndDialledAgain) {
    script->allowed = false;
    startEngine();
    current->list({kLarger});
    settle();
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_TRUE(sessions[0]->closed);
    EXPECT_FALSE(status.connected);
    runTask(engine->syncNow());
    // The first dial ended in a closed session. An explicit sync has to try the same peer once
    // more instead of taking it as dealt with.
    EXPECT_EQ(current->dialled.size(), 2u);
}

TEST_F(AutoSyncServiceTest, AnInboundLinkThatNeverAuthenticatesIsClosedAfter15Seconds) {
    startEngine();
    script->allowed = false;
    current->connectIn();
    settle();
    ASSERT_EQ(sessions.size(), 1u);
    // A link counts as connected before the peer has proved who it is, which is why a silent one
    // must not be kept for ever.
    EXPECT_TRUE(status.connected);
    // The limit is tested on both sides: open at 14'999 ms, closed at 15'000 ms.
    timers->advance(std::chrono::milliseconds(14'999));
    EXPECT_FALSE(sessions[0]->closed);
    timers->advance(std::chrono::milliseconds(1));
    settle();
    EXPECT_TRUE(sessions[0]->closed);
    EXPECT_FALSE(status.connected);
    EXPECT_EQ(engine->sessions().count(), 0u);

    // One that authenticated stays.
    script->allowed = true;
    current->connectIn();
    settle();
    authenticate(kSmaller);
    timers->advance(std::chrono::milliseconds(15'000));
    settle();
    EXPECT_FALSE(sessions[1]->closed);
    EXPECT_EQ(peerMap.size(), 1u);
}

TEST_F(AutoSyncServiceTest, StopEmptiesEveryTableAndDropsTheSecret) {
    startEngine();
    current->list({kLarger});
    current->connectIn();
    settle();
    authenticate(kSmaller);
    runTask(engine->syncNow());
    // Kept for the comparison below, since the time of the last sync is the one part of the status
    // that survives a stop.
    const auto lastSynced = status.lastSyncedMs;
    ASSERT_TRUE(lastSynced);
    EXPECT_TRUE(engine->holdsSecret());

    runTask(engine->stop());
    EXPECT_EQ(status, (SyncEngineStatus{false, lastSynced, false, std::nullopt}));
    EXPECT_TRUE(peerMap.empty());
    EXPECT_EQ(engine->sessions().count(), 0u);
    EXPECT_TRUE(std::all_of(sessions.begin(), sessions.end(), [](auto* s) { return s->closed; }));
    EXPECT_EQ(liveRendezvous, 0);
    EXPECT_FALSE(engine->holdsSecret());
    // No tick, waiting dial or authentication limit may be left, as a timer firing later would
    // call into a stopped engine.
    EXPECT_EQ(timers->activeCount(), 0);
    // Nothing comes back up: the tick is gone and a restart does nothing.
    runTask(engine->lan().restart());
    EXPECT_EQ(liveRendezvous, 0);
}

TEST_F(AutoSyncServiceTest, OverlappingLanRestartsLeaveOneRendezvousAndNoneAfterStop) {
    rendezvousGate = Completer<bool>();
    engine = makeEngine();
    // A QCoro task runs at once up to its first suspension, so all four calls are under way and
    // overlap before the gate opens. The stop comes last and has to win over the start and both
    // restarts.
    QCoro::Task<void> starting = engine->start();
    QCoro::Task<void> first = engine->lan().restart();
    QCoro::Task<void> second = engine->lan().restart();
    QCoro::Task<void> stopping = engine->stop();
    rendezvousGate->complete(true);
    runTask(std::move(starting));
    runTask(std::move(first));
    runTask(std::move(second));
    runTask(std::move(stopping));
    EXPECT_EQ(liveRendezvous, 0);
    EXPECT_EQ(tornDown, 0);

    // Without this the rendezvous of the next engine would be given the gate that was already
    // used.
    rendezvousGate = std::nullopt;
    startEngine();
    QCoro::Task<void> a = engine->lan().restart();
    QCoro::Task<void> b = engine->lan().restart();
    runTask(std::move(a));
    runTask(std::move(b));
    EXPECT_EQ(liveRendezvous, 1);
}

TEST_F(AutoSyncServiceTest, OnlyPairedDevicesBeaconsRaiseAHotspot) {
    startEngine();
    emit proximity.sighted({"AAAA-0000-0000-0000", true, false});  // a stranger
    emit proximity.sighted({kOwn, true, false});
    emit proximity.sighted({kLarger, true, true});  // serves a bring-up already
    emit proximity.sighted({kLarger, true, false});
    settle();
    // The whole list is compared, so a stranger, this device itself or a second entry for kLarger
    // would each fail the test.
    EXPECT_EQ(proximity.bringUps, std::vector<std::string>{kLarger});
}

// The warnings written on the loop's thread while it lives, with their categories.
class Warnings {
public:
    Warnings() { m_previous = qInstallMessageHandler(&Warnings::keep); }
    ~Warnings() { qInstallMessageHandler(m_previous); }
    static std::vector<std::pair<QString, QString>>& kept() {
        static std::vector<std::pair<QString, QString>> all;
        return all;
    }

private:
    static void keep(QtMsgType type, const QMessageLogContext& context, const QString& text) {
        if (type == QtWarningMsg) kept().emplace_back(QString::fromUtf8(context.category), text);
    }
    QtMessageHandler m_previous = nullptr;
};

TEST_F(AutoSyncServiceTest, AWayThatFailsToStartLeavesTheOthersRunning) {
    proximity.failsToStart = true;
    Warnings::kept().clear();
    {
        // The inner scope puts the earlier handler back before the expectations run, so only the
        // engine's start is recorded.
        Warnings warnings;
        startEngine();
    }
    // The failure is told, not swallowed.
    const std::pair<QString, QString> told{QStringLiteral("ostrel.sync"),
                                           QStringLiteral("starting sync by proximity failed: no Bluetooth adapter")};
    EXPECT_NE(std::find(Warnings::kept().begin(), Warnings::kept().end(), told), Warnings::kept().end());
    EXPECT_TRUE(engine->isRunning());
    EXPECT_EQ(liveRendezvous, 1);
    // A second rendezvous shows that the start went on past the failure and reached the
    // connectivity watch.
    emit watch.changed({"wifi"});  // the network watch was still subscribed
    settle();
    EXPECT_EQ(rendezvousMade, 2);
}

TEST_F(AutoSyncServiceTest, APeersFileTransferShowsOnThatPeerAlone) {
    startEngine();
    current->list({kLarger});
    settle();
    FakeEngineSession* toLarger = authenticate(kLarger);
    current->connectIn();
    settle();
    FakeEngineSession* fromSmaller = authenticate(kSmaller);
    runTask(engine->syncNow());
    // Asserted before peerMap is indexed, because operator[] would quietly add an entry for a
    // missing peer.
    ASSERT_EQ(peerMap.size(), 2u);
    ASSERT_TRUE(peerMap[kLarger].inSync && peerMap[kSmaller].inSync);

    const MediaSyncProgress moving{.bytesReceived = 10, .bytesToReceive = 100, .label = "image/png"};
    toLarger->hooks.onMediaProgress(moving);
    // A running transfer takes the peer out of sync for as long as it lasts, although its last
    // round had found the two equal.
    EXPECT_EQ(peerMap[kLarger], (PeerLinkStatus{false, true, SyncTransportKind::wifi, true}));
    EXPECT_EQ(peerMap[kSmaller], (PeerLinkStatus{true, false, SyncTransportKind::wifi, false}));
    // The other peer's exchange ending says nothing about this one's.
    fromSmaller->hooks.onMediaProgress(MediaSyncProgress{.ended = true});
    EXPECT_TRUE(peerMap[kLarger].transferring);
    toLarger->hooks.onMediaProgress(MediaSyncProgress{.bytesReceived = 100, .bytesToReceive = 100, .ended = true});
    EXPECT_EQ(peerMap[kLarger], (PeerLinkStatus{true, false, SyncTransportKind::wifi, false}));
}

TEST_F(AutoSyncServiceTest, ConnectivityChangesRestartTheLanOnlyWhenTheKindsChange) {
    startEngine();
    EXPECT_EQ(rendezvousMade, 1);
    emit watch.changed({"wifi", "ethernet"});  // the first report always counts
    settle();
    EXPECT_EQ(rendezvousMade, 2);
    // The same two kinds in another order count as no change, so the LAN is left running.
    emit watch.changed({"ethernet", "wifi"});
    settle();
    EXPECT_EQ(rendezvousMade, 2);
    emit watch.changed({"ethernet"});
    settle();
    EXPECT_EQ(rendezvousMade, 3);
    // Three were made but one is alive: each restart replaces the rendezvous instead of adding to
    // it.
    EXPECT_EQ(liveRendezvous, 1);
}

}  // namespace
}  // namespace ostrel::test
