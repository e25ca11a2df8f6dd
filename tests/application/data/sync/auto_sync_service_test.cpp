#include <gtest/gtest.h>

#include "application/data/sync/auto_sync_service.h"
#include "tests/application/data/sync/engine_fakes.h"
#include "tests/support/qt/run_task.h"

namespace ostrel::test {
namespace {

constexpr const char* kOwn = "5555-5555-5555-5555";
constexpr const char* kSmaller = "1111-1111-1111-1111";
constexpr const char* kLarger = "9999-9999-9999-9999";

class FakeProximity final : public SyncProximity {
public:
    QCoro::Task<void> start(std::string) override {
        if (failsToStart) throw std::runtime_error("no Bluetooth adapter");
        co_return;
    }
    bool failsToStart = false;
    QCoro::Task<void> stop() override { co_return; }
    QCoro::Task<bool> canHost() override { co_return false; }
    QCoro::Task<HotspotRole> bringUp(ProximitySighting sighting) override {
        bringUps.push_back(sighting.fingerprint);
        co_return HotspotRole::failed;
    }
    QCoro::Task<HotspotRole> host() override { co_return HotspotRole::failed; }
    QCoro::Task<void> stopHosting() override { co_return; }
    std::vector<std::string> bringUps;
};

class AutoSyncServiceTest : public ::testing::Test {
protected:
    std::unique_ptr<AutoSyncService> makeEngine() {
        AutoSyncService::Inputs in;
        in.hardwareSecret = crypto::SecureBytes::copyOf(Bytes(32, 7));
        in.accountTag = "tag";
        in.ownFingerprint = kOwn;
        in.pairedFingerprints = {kSmaller, kLarger};
        in.syncRoot = [this] { return root; };
        in.makeSession = [this](std::unique_ptr<link::MessageChannel> channel, const crypto::SecureBytes& secret,
                                EngineSessionHooks hooks) -> std::unique_ptr<EngineSession> {
            EXPECT_EQ(secret.size(), 32u);
            channels.push_back(std::move(channel));
            auto session = std::make_unique<FakeEngineSession>(std::move(hooks), script);
            sessions.push_back(session.get());
            return session;
        };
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
        in.nowMs = [this] { return 1'000'000 + timers->now; };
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
        FakeEngineSession* session = sessions.back();
        session->hooks.onAuthenticated(fingerprint);
        return session;
    }
    void settle() { pumpEvents(std::chrono::milliseconds(1)); }

    std::shared_ptr<FakeSyncTimers> timers = std::make_shared<FakeSyncTimers>();
    std::shared_ptr<FakeEngineSession::Script> script = std::make_shared<FakeEngineSession::Script>();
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
    std::vector<FakeEngineSession*> sessions;
    std::vector<std::string> synced;
    SyncEngineStatus status;
    PeerLinkMap peerMap;
    std::unique_ptr<AutoSyncService> engine;
};

TEST_F(AutoSyncServiceTest, TheSmallerFingerprintDialsAtOnceTheLargerWaitsAndYields) {
    startEngine();
    // This device is the smaller one towards kLarger, the larger one towards kSmaller.
    current->list({kLarger, kSmaller});
    settle();
    EXPECT_EQ(current->dialled, std::vector<std::string>{kLarger});
    timers->advance(749);
    EXPECT_EQ(current->dialled.size(), 1u);
    timers->advance(1);  // 500 ms + the 250 ms jitter
    settle();
    EXPECT_EQ(current->dialled, (std::vector<std::string>{kLarger, kSmaller}));

    // When the other side connected first, the waiting device does not dial.
    runTask(engine->stop());
    startEngine();
    current->list({kSmaller});
    current->connectIn();
    timers->advance(1000);
    settle();
    EXPECT_TRUE(current->dialled.empty());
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
    timers->advance(20'000);
    settle();
    EXPECT_EQ(session->rounds, 2);
    timers->advance(40'000);
    settle();
    EXPECT_EQ(session->rounds, 2);
    // A local change (a pass) drives it whatever the cursor says; a new root makes the
    // tick poll again.
    runTask(engine->syncNow());
    EXPECT_EQ(session->rounds, 3);
    root = 2;
    timers->advance(20'000);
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
    EXPECT_EQ(session->rounds, 2);
    EXPECT_FALSE(status.lastSyncedMs);
    EXPECT_TRUE(synced.empty());
    EXPECT_FALSE(status.syncing);

    script->completes = true;
    script->inSyncAfter = false;  // data was exchanged
    timers->advance(5);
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
    EXPECT_EQ(current->dialled.size(), 2u);
}

TEST_F(AutoSyncServiceTest, AnInboundLinkThatNeverAuthenticatesIsClosedAfter15Seconds) {
    startEngine();
    script->allowed = false;
    current->connectIn();
    settle();
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_TRUE(status.connected);
    timers->advance(14'999);
    EXPECT_FALSE(sessions[0]->closed);
    timers->advance(1);
    settle();
    EXPECT_TRUE(sessions[0]->closed);
    EXPECT_FALSE(status.connected);
    EXPECT_EQ(engine->sessionCount(), 0u);

    // One that authenticated stays.
    script->allowed = true;
    current->connectIn();
    settle();
    authenticate(kSmaller);
    timers->advance(15'000);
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
    const auto lastSynced = status.lastSyncedMs;
    ASSERT_TRUE(lastSynced);
    EXPECT_TRUE(engine->holdsSecret());

    runTask(engine->stop());
    EXPECT_EQ(status, (SyncEngineStatus{false, lastSynced, false, std::nullopt}));
    EXPECT_TRUE(peerMap.empty());
    EXPECT_EQ(engine->sessionCount(), 0u);
    EXPECT_TRUE(std::all_of(sessions.begin(), sessions.end(), [](auto* s) { return s->closed; }));
    EXPECT_EQ(liveRendezvous, 0);
    EXPECT_FALSE(engine->holdsSecret());
    EXPECT_EQ(timers->liveCount(), 0u);
    // Nothing comes back up: the tick is gone and a restart does nothing.
    runTask(engine->restartLan());
    EXPECT_EQ(liveRendezvous, 0);
}

TEST_F(AutoSyncServiceTest, OverlappingLanRestartsLeaveOneRendezvousAndNoneAfterStop) {
    rendezvousGate = Completer<bool>();
    engine = makeEngine();
    QCoro::Task<void> starting = engine->start();
    QCoro::Task<void> first = engine->restartLan();
    QCoro::Task<void> second = engine->restartLan();
    QCoro::Task<void> stopping = engine->stop();
    rendezvousGate->complete(true);
    runTask(std::move(starting));
    runTask(std::move(first));
    runTask(std::move(second));
    runTask(std::move(stopping));
    EXPECT_EQ(liveRendezvous, 0);
    EXPECT_EQ(tornDown, 0);

    rendezvousGate = std::nullopt;
    startEngine();
    QCoro::Task<void> a = engine->restartLan();
    QCoro::Task<void> b = engine->restartLan();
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
    EXPECT_EQ(proximity.bringUps, std::vector<std::string>{kLarger});
}

TEST_F(AutoSyncServiceTest, AWayThatFailsToStartLeavesTheOthersRunning) {
    proximity.failsToStart = true;
    startEngine();
    EXPECT_TRUE(engine->isRunning());
    EXPECT_EQ(liveRendezvous, 1);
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
    ASSERT_EQ(peerMap.size(), 2u);
    ASSERT_TRUE(peerMap[kLarger].inSync && peerMap[kSmaller].inSync);

    const MediaSyncProgress moving{.bytesReceived = 10, .bytesToReceive = 100, .label = "image/png"};
    toLarger->hooks.onMediaProgress(moving);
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
    emit watch.changed({"ethernet", "wifi"});
    settle();
    EXPECT_EQ(rendezvousMade, 2);
    emit watch.changed({"ethernet"});
    settle();
    EXPECT_EQ(rendezvousMade, 3);
    EXPECT_EQ(liveRendezvous, 1);
}

}  // namespace
}  // namespace ostrel::test
