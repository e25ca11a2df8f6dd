/*
 * Tests the automatic sync holder from the outside: when a start builds an engine, what a stop
 * takes down, how changes turn into sync passes and what a recorded revocation sets off. The
 * engine comes from the program's own factory, but over fake services and timers, so time moves
 * only when a test moves it. Outcomes are read from counters for engines built, passes and live
 * rendezvous, and from whether the repository has a change hook. Two tests in between use the
 * status holders alone, without an engine.
 */
#include <gtest/gtest.h>

#include "application/app/providers/sync_engine_assembly.h"
#include "application/data/media/encrypted_file_store.h"
#include "application/data/media/media_repository.h"
#include "application/data/sync/membership_service.h"
#include "application/features/sync/controller/sync_engine_services.h"
#include "application/features/sync/controller/vault_auto_sync.h"
#include "link/in_memory_peer_store.h"
#include "tests/application/data/sync/engine_fakes.h"
#include "tests/application/data/sync/sync_fixture.h"

namespace ostrel {

// Gives the tests a way to call onSynced directly. It sits in ostrel itself and not in the unnamed
// namespace below, where a friend declaration in VaultAutoSync could not name it.
class VaultAutoSyncTestAccess {
public:
    static void synced(VaultAutoSync& holder, const std::string& fingerprint) { holder.onSynced(fingerprint); }
};

namespace test {
namespace {

// One object plays both roles, the holder's services and the engine factory's, so both see the
// same session, peers and database. The borrowed objects are null until SetUp fills them in.
class FakeAutoSyncServices final : public AutoSyncServices, public SyncEngineServices {
public:
    const crypto::VaultSession* openSession() override { return session; }
    QCoro::Task<std::shared_ptr<link::PeerStore>> peerStore() override { co_return std::shared_ptr<link::PeerStore>(peers); }
    QCoro::Task<std::shared_ptr<VaultRepository>> repository() override { co_return std::shared_ptr<VaultRepository>(repo); }
    crypto::CryptoBackend& backend() override { return *backendRef; }
    QCoro::Task<std::shared_ptr<const link::DeviceIdentity>> identity() override {
        co_return std::shared_ptr<const link::DeviceIdentity>(identityValue);
    }
    QCoro::Task<std::shared_ptr<DeviceSync>> deviceSync() override { co_return std::shared_ptr<DeviceSync>(sync); }
    // Every call makes a new copy, so destroying one does not spoil the next. The call is counted
    // even when the copy comes back destroyed, which lets a test tell how far a build got.
    crypto::SecureBytes hardwareSecret() override {
        ++secretsTaken;
        crypto::SecureBytes secret = crypto::SecureBytes::copyOf(Bytes(32, 3));
        if (secretDestroyed) secret.destroy();
        return secret;
    }
    QCoro::Task<std::shared_ptr<MembershipService>> membership() override {
        co_return std::shared_ptr<MembershipService>(membershipValue);
    }
    QCoro::Task<std::shared_ptr<MediaRepository>> media() override { co_return std::shared_ptr<MediaRepository>(mediaValue); }
    QCoro::Task<std::shared_ptr<EncryptedFileStore>> files() override {
        co_return std::shared_ptr<EncryptedFileStore>(filesValue);
    }
    // The hook runs before the database is handed over, while the caller is still waiting for it.
    // It may destroy the holder itself, so nothing here touches the holder afterwards.
    QCoro::Task<std::shared_ptr<OstrelDatabase>> database() override {
        if (whileBuilding) whileBuilding();
        co_return std::shared_ptr<OstrelDatabase>(db);
    }
    // Keeps a copy of the options for the tests to check. The rendezvous gets a pointer to the
    // counter in this object, so the services have to outlive every rendezvous they made.
    std::unique_ptr<link::Rendezvous> makeRendezvous(const link::RendezvousOptions& options) override {
        rendezvousOptions = options;
        return std::make_unique<FakeRendezvous>(&liveRendezvous);
    }
    // Null for this and the two below, so the engine runs without a gateway, proximity or
    // connectivity watch.
    link::PurposeGateway* gateway() override { return nullptr; }
    SyncProximity* proximity() override { return nullptr; }
    ConnectivityWatch* connectivity() override { return nullptr; }
    void recordSynced(const std::string& fingerprint) override { synced.push_back(fingerprint); }
    void afterApplied() override { ++applied; }
    // Only counts and reports success; nothing is deleted, so a test can still look at the
    // repository afterwards.
    QCoro::Task<bool> wipeDevice() override {
        ++wipes;
        co_return true;
    }
    void showRemoved() override { ++removedShown; }

    const crypto::VaultSession* session = nullptr;
    std::shared_ptr<link::InMemoryPeerStore> peers = std::make_shared<link::InMemoryPeerStore>();
    std::shared_ptr<VaultRepository> repo;
    crypto::CryptoBackend* backendRef = nullptr;
    std::shared_ptr<link::DeviceIdentity> identityValue;
    std::shared_ptr<DeviceSync> sync;
    std::shared_ptr<MembershipService> membershipValue;
    std::shared_ptr<MediaRepository> mediaValue;
    std::shared_ptr<EncryptedFileStore> filesValue;
    std::shared_ptr<OstrelDatabase> db;
    bool secretDestroyed = false;
    int secretsTaken = 0;
    // Runs in the middle of a build, after the device secret was taken.
    std::function<void()> whileBuilding;
    int liveRendezvous = 0;
    std::optional<link::RendezvousOptions> rendezvousOptions;
    std::vector<std::string> synced;
    int applied = 0;
    int wipes = 0;
    int removedShown = 0;
};

// Adds the holder and its services to the two-device fixture, whose repository, database and
// backend they use.
class VaultAutoSyncTest : public TwoDeviceTest {
protected:
    // Works mainly on `services`, so the table tests can call it again after putting a new object
    // there. Each call also makes a new device identity.
    void SetUp() override {
        services->session = &session;
        // The fixture keeps its own objects; the services borrow them.
        services->repo = std::shared_ptr<VaultRepository>(repo.get(), [](VaultRepository*) {});
        services->backendRef = &backend;
        services->identityValue = std::make_shared<link::DeviceIdentity>();
        services->identityValue->signingKeyPair = backend.generateEd25519KeyPair();
        services->identityValue->exchangeKeyPair = backend.generateX25519KeyPair();
        services->identityValue->displayName = "Desk";
        services->sync = std::shared_ptr<DeviceSync>(&sync, [](DeviceSync*) {});
        services->membershipValue =
            std::make_shared<MembershipService>(backend, VaultDao(*db), *repo, services->identityValue);
        // The file store comes before the media repository, which is built on it.
        services->filesValue = std::make_shared<EncryptedFileStore>(mediaDir.path(), backend);
        services->mediaValue = std::make_shared<MediaRepository>(*db, *services->filesValue, backend);
        services->db = std::shared_ptr<OstrelDatabase>(db.get(), [](OstrelDatabase*) {});
        // One remembered peer, because a start without a paired device builds no engine.
        runTask(services->peers->remember(link::Peer{.publicKey = Bytes(32, 9), .name = "Laptop"}));
    }
    // The holder goes first, since its engine may still be using the session, which is destroyed
    // right after.
    void TearDown() override {
        holder.reset();
        session.destroy();
    }

    // Makes a holder without starting it. Both the timers and the reading of the time come from
    // the same fake clock, so advancing it moves them together.
    std::unique_ptr<VaultAutoSync> makeHolder() {
        VaultAutoSync::Options options;
        options.timers = timers;
        options.nowMs = [this] { return timers->clock().nowMs(); };
        // The composition root's own assembly, over the fake services.
        SyncEngineAssemblyOptions engine{.timers = options.timers, .nowMs = options.nowMs};
        // Called for each engine that is built, which is how enginesBuilt counts them.
        engine.adjustEngine = [this](AutoSyncService::Inputs& in) {
            ++enginesBuilt;
            // The original function is copied before it is replaced. The wrapper counts a pass and
            // then calls that copy; calling in.syncRoot instead would make it call itself.
            auto root = in.syncRoot;
            in.syncRoot = [this, root] {
                ++passes;
                return root();
            };
        };
        return std::make_unique<VaultAutoSync>(services, makeSyncEngineFactory(services, std::move(engine)), status,
                                               linkStatuses, mediaStatus, options);
    }

    crypto::VaultSession session = master();
    TempDir mediaDir;
    std::shared_ptr<FakeAutoSyncServices> services = std::make_shared<FakeAutoSyncServices>();
    std::shared_ptr<FakeTimers> timers = std::make_shared<FakeTimers>(1'000'000);
    std::shared_ptr<SyncStatusIndicator> status = std::make_shared<SyncStatusIndicator>();
    std::shared_ptr<PeerLinkStatuses> linkStatuses = std::make_shared<PeerLinkStatuses>();
    std::shared_ptr<MediaSyncStatus> mediaStatus = std::make_shared<MediaSyncStatus>();
    // Declared after the services, timers and status objects, so it is also destroyed before them.
    std::unique_ptr<VaultAutoSync> holder;
    int enginesBuilt = 0;
    int passes = 0;
};

// Each row takes away one of the three conditions and leaves the other two in place, so that one
// alone must stop the start. The start still finishes without an error, but leaves no engine, no
// rendezvous and no hook on the repository.
TEST_F(VaultAutoSyncTest, StartNeedsAnOpenSessionAPairedDeviceAndASoundSecret) {
    struct Row {
        const char* what;
        std::function<void(FakeAutoSyncServices&)> change;
    };
    const std::vector<Row> rows = {
        {"no open session", [](FakeAutoSyncServices& s) { s.session = nullptr; }},
        {"no paired device", [](FakeAutoSyncServices& s) { s.peers = std::make_shared<link::InMemoryPeerStore>(); }},
        {"a destroyed device secret", [](FakeAutoSyncServices& s) { s.secretDestroyed = true; }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        SetUp();
        // After SetUp, which fills in the very values the row takes away or replaces.
        row.change(*services);
        holder = makeHolder();
        runTask(holder->start());
        EXPECT_FALSE(holder->engine());
        EXPECT_EQ(services->liveRendezvous, 0);
        EXPECT_FALSE(repo->hasOnChange());
        runTask(holder->notifyRemoved(Bytes(32, 9)));  // nothing to notify through
        holder.reset();
        // New services for the next row, so that a flag such as secretDestroyed does not carry
        // over.
        services = std::make_shared<FakeAutoSyncServices>();
    }
}

// The hook changes things in the middle of a build. One secret taken shows that the build had got
// that far, and no engine built shows that it gave up afterwards. In the second row the holder is
// destroyed while its own start is still running, so the start must not touch it once it resumes.
TEST_F(VaultAutoSyncTest, ABuildAbandonedAfterTakingTheSecretLeavesNothingBehind) {
    struct Row {
        const char* what;
        std::function<void()> meanwhile;
    };
    const std::vector<Row> rows = {
        {"the vault locks", [this] { services->session = nullptr; }},
        {"the holder goes", [this] { holder.reset(); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        SetUp();
        holder = makeHolder();
        services->whileBuilding = row.meanwhile;
        runTask(holder->start());
        EXPECT_EQ(services->secretsTaken, 1);
        EXPECT_EQ(enginesBuilt, 0);
        EXPECT_EQ(services->liveRendezvous, 0);
        EXPECT_FALSE(repo->hasOnChange());
        // Only the first row still has a holder at this point.
        if (holder) {
            // Nothing is left half-started: the next start builds.
            EXPECT_FALSE(holder->engine());
            // The hook has to go and the session has to come back, or this build would be
            // abandoned like the one before.
            services->whileBuilding = nullptr;
            services->session = &session;
            runTask(holder->start());
            EXPECT_EQ(enginesBuilt, 1);
            runTask(holder->stop());
        }
        holder.reset();
        // This counter belongs to the fixture, not to the services, so it needs its own reset
        // between rows.
        enginesBuilt = 0;
        services = std::make_shared<FakeAutoSyncServices>();
    }
}

// Both starts are called before either is waited for, so the second can arrive while the first is
// still building. It has to join or skip that build and not begin another.
TEST_F(VaultAutoSyncTest, TwoQuickStartsBuildOneEngineAndStopUnhooksTheRepository) {
    holder = makeHolder();
    QCoro::Task<> first = holder->start();
    QCoro::Task<> second = holder->start();
    runTask(std::move(first));
    runTask(std::move(second));
    EXPECT_EQ(enginesBuilt, 1);
    ASSERT_TRUE(holder->engine());
    EXPECT_TRUE(holder->engine()->isRunning());
    EXPECT_TRUE(repo->hasOnChange());
    EXPECT_EQ(services->rendezvousOptions->serviceType, "_ostrel-sync._tcp");
    EXPECT_EQ(services->rendezvousOptions->fingerprint, services->identityValue->fingerprint());
    EXPECT_TRUE(services->rendezvousOptions->accountTag.has_value());

    runTask(holder->stop());
    EXPECT_FALSE(holder->engine());
    EXPECT_FALSE(repo->hasOnChange());
    EXPECT_EQ(services->liveRendezvous, 0);
    // A stopped holder can be started again. It builds a new engine, the second in all, and hooks
    // the repository once more.
    runTask(holder->start());
    EXPECT_EQ(enginesBuilt, 2);
    EXPECT_TRUE(repo->hasOnChange());
}

TEST_F(VaultAutoSyncTest, ABurstOfChangesGivesOnePassAtOnceAndOneAfterTheLast) {
    holder = makeHolder();
    runTask(holder->start());
    // Lets the work that follows a start run first; the count is then set to zero so that only
    // passes caused by the burst remain.
    pumpEvents(std::chrono::milliseconds(1));
    passes = 0;
    // Changes fall at 0, 10 and so on up to 90 ms, and the clock stands at 100 ms after the loop.
    // The first change gives a pass at once, and each later one puts the closing pass off to 300
    // ms after itself.
    for (int i = 0; i < 10; ++i) {
        holder->markChanged();
        timers->advance(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(passes, 1);
    // 100 + 289 = 389 ms, one short of the time the closing pass is due.
    timers->advance(std::chrono::milliseconds(289));  // the last change was at 90 ms: its pass is due at 390 ms
    EXPECT_EQ(passes, 1);
    timers->advance(std::chrono::milliseconds(1));
    EXPECT_EQ(passes, 2);
    // A change after that starts at once again.
    holder->markChanged();
    EXPECT_EQ(passes, 3);
}

// The holder is never started here; the reports go straight to onSynced, and the services show
// which of them were recorded.
TEST_F(VaultAutoSyncTest, SyncedHistoryAtMostOnceAMinutePerPeer) {
    holder = makeHolder();
    const std::vector<std::string>& engineSynced = services->synced;
    struct Call {
        std::int64_t atMs;
        const char* fingerprint;
        bool recorded;
    };
    // The minute runs from the last report that was recorded, not from the last one that came in.
    // A is recorded at 0 and refused at 30,000 and 59,999, yet accepted at 60,000. B is recorded
    // at 30,000, because each peer has its own minute.
    const std::vector<Call> calls = {{0, "A", true}, {30'000, "A", false}, {30'000, "B", true}, {59'999, "A", false},
                                     {60'000, "A", true}};
    std::size_t recorded = 0;
    for (const Call& call : calls) {
        // The times in the table are offsets from the 1,000,000 ms at which the fake clock starts,
        // so the clock is set and not advanced.
        timers->clock().set(1'000'000 + call.atMs);
        VaultAutoSyncTestAccess::synced(*holder, call.fingerprint);
        if (call.recorded) ++recorded;
        EXPECT_EQ(engineSynced.size(), recorded) << call.atMs << " " << call.fingerprint;
    }
}

TEST(SyncStatusHoldersTest, AnEqualValueChangesNothing) {
    // The linked-devices screen reloads its list (and reconciles the directory) on every
    // change of the per-peer map: a report that repeats the map must not count as one.
    PeerLinkStatuses statuses;
    int changes = 0;
    QObject::connect(&statuses, &PeerLinkStatuses::changed, [&] { ++changes; });
    const PeerLinkMap map{{"A", {true, false, SyncTransportKind::wifi}}};
    statuses.set(map);
    // A separate copy with the same content, so the holder has to compare by value.
    statuses.set(PeerLinkMap(map));
    EXPECT_EQ(changes, 1);
    // The same peer with other flags is a different map, and that counts.
    statuses.set({{"A", {false, true, SyncTransportKind::wifi}}});
    EXPECT_EQ(changes, 2);
}

// A file lands when a peer's report goes from a labelled one to one without a label. The last
// report has to be kept per peer: with one shared memory, B's second report would equal A's, seem
// a repeat and leave the count at 1, not 2.
TEST(SyncStatusHoldersTest, EachPeersFileThatLandsCountsOnceThoughTheirReportsInterleave) {
    MediaSyncStatus status;
    const MediaSyncProgress receiving{.bytesReceived = 10, .bytesToReceive = 100, .label = "image/png"};
    const MediaSyncProgress between{.bytesReceived = 100, .bytesToReceive = 100};
    status.set(receiving, "A");
    status.set(receiving, "B");
    // Both files are still under way, at 10 of 100 bytes, so nothing has landed.
    EXPECT_EQ(status.landings(), 0);
    status.set(between, "A");
    status.set(between, "B");
    EXPECT_EQ(status.landings(), 2);
    ASSERT_TRUE(status.forPeer("A"));
    EXPECT_EQ(*status.forPeer("A"), between);
    // The end of an exchange that received something counts once more; repeats do not.
    status.set(MediaSyncProgress{.bytesReceived = 100, .bytesToReceive = 100, .ended = true}, "A");
    status.set(MediaSyncProgress{.bytesReceived = 100, .bytesToReceive = 100, .ended = true}, "A");
    // 2 files and 1 ended exchange make 3; the repeated end adds nothing.
    EXPECT_EQ(status.landings(), 3);
}

// Calls wipeIfRevoked twice on a running engine, before and after the mark is stored, so the
// difference comes from the mark alone.
TEST_F(VaultAutoSyncTest, ARecordedRevocationStopsWipesAndShowsTheRemovedScreen) {
    holder = makeHolder();
    runTask(holder->start());
    // Without the mark nothing happens.
    runTask(holder->wipeIfRevoked());
    EXPECT_TRUE(holder->engine());
    EXPECT_EQ(services->wipes, 0);

    // An empty JSON object is enough of a mark here.
    repo->markDeviceRevoked(Bytes{'{', '}'});
    // The engine and its rendezvous must be gone and the repository unhooked, so no sync is left
    // running on a wiped device. The wipe and the removed screen each happen once.
    runTask(holder->wipeIfRevoked());
    EXPECT_FALSE(holder->engine());
    EXPECT_FALSE(repo->hasOnChange());
    EXPECT_EQ(services->wipes, 1);
    EXPECT_EQ(services->removedShown, 1);
    EXPECT_EQ(services->liveRendezvous, 0);
}

}  // namespace
}  // namespace test
}  // namespace ostrel
