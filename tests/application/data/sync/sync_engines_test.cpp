// Two and three real engines, each with its own database, device identity and media
// folder, over real sockets on 127.0.0.1 (the peer lists are handed to them instead of
// discovered).
#include <gtest/gtest.h>

#include <algorithm>

#include "application/core/clock.h"
#include "application/data/media/encrypted_file_store.h"
#include "application/data/media/media_repository.h"
#include "application/data/sync/auto_sync_service.h"
#include "application/data/sync/device_sync_service.h"
#include "link/in_memory_peer_store.h"
#include "link/pairing/device_link.h"
#include "application/data/sync/membership_merge.h"
#include "application/data/sync/membership_service.h"
#include "application/data/sync/sync_session_maker.h"
#include "crypto/common/base64.h"
#include "tests/application/data/sync/loopback_rendezvous.h"
#include "tests/application/data/sync/session_fixture.h"
#include "tests/application/features/vault/vault_tree_fixture.h"
#include "tests/support/qt/wait_until.h"

namespace ostrel::test {
namespace {

using crypto::NodeRecord;
using crypto::NodeType;

std::vector<NodeRecord> sortedNodes(VaultDao& dao) {
    std::vector<NodeRecord> nodes = dao.readAllNodes();
    std::sort(nodes.begin(), nodes.end(), [](const NodeRecord& a, const NodeRecord& b) { return a.id < b.id; });
    return nodes;
}

template <class Condition>
bool eventually(Condition condition) {
    return runLoopUntil(condition);
}

class SyncEnginesTest : public SessionTest {
protected:
    // Memberships merge as in the program: removals and admissions spread between devices.
    SyncEnginesTest() : SessionTest(mergeMembershipDocuments) {}

    struct Device {
        std::string name;
        VaultRepository* repo = nullptr;
        OstrelDatabase* db = nullptr;
        DeviceSync* sync = nullptr;
        std::shared_ptr<const link::DeviceIdentity> identity;
        TempDir mediaDir;
        std::unique_ptr<EncryptedFileStore> files;
        std::unique_ptr<MediaRepository> media;
        std::unique_ptr<MembershipService> membership;
        std::unique_ptr<AutoSyncService> engine;
        int revokedCalls = 0;
        // Removal notices of this device that arrived signed, whether or not they ended it.
        int notices = 0;
        int applied = 0;
        std::vector<std::string> synced;
        SyncEngineStatus status;
        PeerLinkMap peers;
    };

    void SetUp() override {
        session = std::make_unique<crypto::VaultSession>(master());
        ASSERT_TRUE(repo->header()->authorityPublicKey);  // sessions prove identities and check removals
    }
    void TearDown() override {
        for (Device* d : {a.get(), b.get(), c.get()}) {
            if (d && d->engine) runTask(d->engine->stop());
        }
        session->destroy();
    }

    std::unique_ptr<Device> deviceOf(const std::string& name, VaultRepository& r, OstrelDatabase& d, DeviceSync& s) {
        auto device = std::make_unique<Device>();
        device->name = name;
        device->repo = &r;
        device->db = &d;
        device->sync = &s;
        device->identity = newIdentity(name);
        device->files = std::make_unique<EncryptedFileStore>(device->mediaDir.path(), backend);
        device->media = std::make_unique<MediaRepository>(d, *device->files, backend);
        device->membership = std::make_unique<MembershipService>(backend, VaultDao(d), r, device->identity);
        return device;
    }

    void startEngine(Device& device) {
        auto parts = std::make_shared<SyncSessionParts>(SyncSessionParts{
            .repository = *device.repo,
            .deviceSync = *device.sync,
            .session = *session,
            .backend = backend,
            .media = *device.media,
            .files = *device.files,
            .authorityKey = device.repo->header()->authorityPublicKey,
            .identity = device.identity,
            .revocations = [m = device.membership.get()] { return m->effectiveRevocations(); },
            .admits = [m = device.membership.get()](ByteView key) { return m->admits(key); },
            .endsThisDevice =
                [&device](const DeviceRevocation& removal) {
                    ++device.notices;
                    return device.membership->endsThisDevice(removal);
                },
            .onApplied = [&device] { ++device.applied; },
            .onRevoked = [&device] { ++device.revokedCalls; },
            .options = patient(),
        });
        AutoSyncService::Inputs in;
        in.hardwareSecret = crypto::SecureBytes::copyOf(*hardwareSecret.stored());
        in.accountTag = "account";
        in.ownFingerprint = device.identity->fingerprint();
        in.syncRoot = [s = device.sync] { return s->syncRoot(); };
        in.makeSession = makeSyncSessionMaker(parts);
        in.makeRendezvous = [this, fp = device.identity->fingerprint()]() -> std::unique_ptr<link::Rendezvous> {
            return std::make_unique<LoopbackRendezvous>(directory, fp);
        };
        in.revocations = [m = device.membership.get()] { return m->effectiveRevocations(); };
        in.onSynced = [&device](const std::string& fp) { device.synced.push_back(fp); };
        in.onStatus = [&device](const SyncEngineStatus& s) { device.status = s; };
        in.onPeerStatus = [&device](const PeerLinkMap& m) { device.peers = m; };
        device.engine = std::make_unique<AutoSyncService>(std::move(in));
        runTask(device.engine->start());
    }

    bool converged(Device& x, Device& y) { return x.sync->syncRoot() == y.sync->syncRoot(); }

    // Desk (A), Laptop (B) and Phone (C), all three admitted.
    void makeThree() {
        makePeer();
        third = std::make_unique<PeerDevice>(*db, vaultCrypto, wall());
        thirdSync = std::make_unique<DeviceSync>(*third->db, VaultDao(*third->db), thirdSecret, membershipMerger);
        a = deviceOf("Desk", *repo, *db, sync);
        b = deviceOf("Laptop", *peer->repo, *peer->db, *peerSync);
        c = deviceOf("Phone", *third->repo, *third->db, *thirdSync);
        admitAll({a.get(), b.get(), c.get()});
    }

    // What pairing leaves behind: the first device admitted the others, and every device
    // holds that one membership.
    void admitAll(const std::vector<Device*>& devices) {
        Device& first = *devices.front();
        first.membership->ensure();
        for (Device* d : devices) {
            if (d == &first) continue;
            first.membership->admit(d->identity->exchangeKeyPair.publicKey, d->identity->signingKeyPair.publicKey,
                                    d->name, "", session.get());
        }
        const std::optional<std::string> row = VaultDao(*first.db).readSetting(DeviceSync::kMembershipSetting);
        ASSERT_TRUE(row);
        for (Device* d : devices) VaultDao(*d->db).writeSetting(DeviceSync::kMembershipSetting, *row);
    }

    std::unique_ptr<crypto::VaultSession> session;
    std::shared_ptr<LoopbackDirectory> directory = std::make_shared<LoopbackDirectory>();
    std::unique_ptr<Device> a, b, c;
    std::unique_ptr<PeerDevice> third;
    std::unique_ptr<DeviceSync> thirdSync;
    crypto::test::FakeHardwareSecret thirdSecret;
};

TEST_F(SyncEnginesTest, TwoEnginesFindEachOtherAuthenticateAndConvergeWithAttachments) {
    OpenNode root = rootOf(*session);
    OpenNode card = repo->treeWriter().createChild("Card", root, *session, NodeType::secret,
                                                   {.fields = {field("a", "password", "one")}});
    makePeer();
    a = deviceOf("Desk", *repo, *db, sync);
    b = deviceOf("Laptop", *peer->repo, *peer->db, *peerSync);
    // Concurrent edits on both sides before they meet, and an attachment on A.
    wall.advance(1000);
    peer->wall.advance(1000);
    repo->treeWriter().updateNode({field("a", "password", "mine")}, card);
    peer->repo->treeWriter().updateNode({field("a", "password", "theirs"), field("b", "username", "x")}, card);
    repo->treeWriter().createChild("Mine", root, *session, NodeType::secret).key.destroy();
    peer->repo->treeWriter().createChild("Theirs", root, *session, NodeType::secret).key.destroy();
    Bytes ciphertext(70'000, 0x5A);
    const MediaAttachment row{.id = "photo", .nodeId = card.id, .fieldId = "f", .mime = "image/jpeg",
                              .byteLength = 70'000, .fileName = a->files->fileNameFor(), .wrappedKey = Bytes(72, 1)};
    a->files->appendCiphertext(row.fileName, ciphertext);
    a->media->importSyncedMedia(row);
    ASSERT_FALSE(converged(*a, *b));
    admitAll({a.get(), b.get()});

    startEngine(*a);
    startEngine(*b);
    ASSERT_TRUE(eventually([&] { return converged(*a, *b); }));
    EXPECT_EQ(sortedNodes(dao), sortedNodes(peer->dao));
    ASSERT_TRUE(eventually([&] { return b->media->all().size() == 1; }));
    EXPECT_TRUE(eventually([&] { return b->files->readCiphertext(b->media->all().front().fileName) == ciphertext; }));
    // Each sees the other authenticated over Wi-Fi, and exactly one dialled.
    EXPECT_TRUE(eventually([&] {
        return a->peers.contains(b->identity->fingerprint()) && b->peers.contains(a->identity->fingerprint());
    }));
    EXPECT_EQ(a->status.transport, SyncTransportKind::wifi);
    EXPECT_GT(a->applied + b->applied, 0);

    // A later edit on B reaches A through a pass.
    OpenNode later = peer->repo->treeWriter().createChild("Later", root, *session, NodeType::secret);
    runTask(b->engine->syncNow());
    EXPECT_TRUE(eventually([&] { return converged(*a, *b); }));
    EXPECT_TRUE(eventually([&] { return a->status.lastSyncedMs.has_value() || b->status.lastSyncedMs.has_value(); }));
    for (OpenNode* n : {&root, &card, &later}) n->key.destroy();
}

TEST_F(SyncEnginesTest, ARemovedDeviceLearnsOfItsRemovalWhileTheThirdStays) {
    makeThree();

    // The master on A removes B: a signed revocation in A's membership.
    a->membership->remove(*session, b->identity->exchangeKeyPair.publicKey, b->identity->signingKeyPair.publicKey);
    ASSERT_TRUE(a->membership->effectiveRevocations().find(b->identity->signingKeyPair.publicKey));

    startEngine(*a);
    startEngine(*b);
    startEngine(*c);
    // B hears of its removal from A, records it and reports it; C does not.
    ASSERT_TRUE(eventually([&] { return b->revokedCalls > 0; }));
    EXPECT_TRUE(peer->repo->isDeviceRevoked());
    EXPECT_FALSE(third->repo->isDeviceRevoked());
    EXPECT_FALSE(repo->isDeviceRevoked());
    EXPECT_EQ(c->revokedCalls, 0);
    // A and C keep syncing; A never lists B as linked.
    EXPECT_TRUE(eventually([&] { return a->peers.contains(c->identity->fingerprint()); }));
    EXPECT_FALSE(a->peers.contains(b->identity->fingerprint()));
    OpenNode root = rootOf(*session);
    OpenNode fresh = third->repo->treeWriter().createChild("From C", root, *session, NodeType::secret);
    runTask(c->engine->syncNow());
    EXPECT_TRUE(eventually([&] { return converged(*a, *c); }));
    for (OpenNode* n : {&root, &fresh}) n->key.destroy();
}

// A device that once held the authority's key signs a removal of B and sends it as a
// notice to B when B calls: one dated beyond B's clock (it would outlive every pairing of B
// again) ends nothing on B; one within its reach does.
TEST_F(SyncEnginesTest, ARemovalNoticeDatedBeyondTheClocksReachEndsNothing) {
    makePeer();
    a = deviceOf("Desk", *repo, *db, sync);
    b = deviceOf("Laptop", *peer->repo, *peer->db, *peerSync);
    admitAll({a.get(), b.get()});
    std::optional<crypto::AsymmetricKeyPair> authority = repo->authority().accountAuthority(*session);
    ASSERT_TRUE(authority);
    const Bytes keyB = b->identity->signingKeyPair.publicKey;
    const AccountMembership held = a->membership->ensure();
    // B judges the notice by its own time: its repository's, as the devices agree on it.
    const std::int64_t now = peer->repo->clock().agreedNow();
    struct Case {
        const char* name;
        std::int64_t removedAt;
        bool ends;
    };
    const Case cases[] = {{"dated in 2100", 4'102'444'800'000, false},
                          {"just beyond the reach", membershipReach(now) + 60'000, false},
                          {"within the reach", now + 60'000, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A holds the removal, so it refuses B and tells it.
        AccountMembership onA = held;
        onA.revocations.add(DeviceRevocation::issue(c.removedAt, *authority, backend, keyB));
        onA = onA.withDirectory(onA.directory.withRemoval(keyB, c.removedAt));
        VaultDao(*db).writeSetting(DeviceSync::kMembershipSetting, crypto::toBase64(onA.toBytes()));
        const int before = b->notices;
        startEngine(*a);
        startEngine(*b);
        ASSERT_TRUE(eventually([&] { return b->notices > before; }));
        EXPECT_EQ(peer->repo->isDeviceRevoked(), c.ends);
        EXPECT_EQ(b->revokedCalls > 0, c.ends);
        runTask(a->engine->stop());
        runTask(b->engine->stop());
    }
    authority->destroy();
}

TEST_F(SyncEnginesTest, ARemovalEndsOpenSessionsEverywhereAndANewKeyWithTheOldSecretIsRefused) {
    makeThree();
    startEngine(*a);
    startEngine(*b);
    startEngine(*c);
    const std::string fpA = a->identity->fingerprint();
    const std::string fpB = b->identity->fingerprint();
    const std::string fpC = c->identity->fingerprint();
    ASSERT_TRUE(eventually([&] { return a->peers.contains(fpC) && b->peers.contains(fpC) && b->peers.contains(fpA); }));

    // The master on A removes C while every session is open.
    a->membership->remove(*session, c->identity->exchangeKeyPair.publicKey, c->identity->signingKeyPair.publicKey);
    runTask(a->engine->sessions().notifyRevoked(c->identity->signingKeyPair.publicKey));
    EXPECT_TRUE(eventually([&] { return !a->peers.contains(fpC); }));
    // B ends its session with C as soon as the removal reaches it from A.
    runTask(a->engine->syncNow());
    EXPECT_TRUE(eventually([&] { return !b->peers.contains(fpC); }));
    EXPECT_TRUE(eventually([&] { return c->revokedCalls > 0; }));
    runTask(c->engine->stop());

    // C comes back with a fresh identity key and the account's old secret: A and B
    // refuse it, and it learns nothing written since.
    OpenNode root = rootOf(*session);
    OpenNode secret = repo->treeWriter().createChild("After the removal", root, *session, NodeType::secret);
    const std::int64_t rootBefore = thirdSync->syncRoot();
    c->identity = newIdentity("Phone again");
    startEngine(*c);
    runTask(c->engine->syncNow());
    runTask(a->engine->syncNow());
    pumpEvents(std::chrono::milliseconds(500));
    runTask(c->engine->syncNow());
    pumpEvents(std::chrono::milliseconds(500));
    EXPECT_FALSE(a->peers.contains(c->identity->fingerprint()));
    EXPECT_FALSE(b->peers.contains(c->identity->fingerprint()));
    EXPECT_TRUE(c->peers.empty());
    EXPECT_EQ(thirdSync->syncRoot(), rootBefore);
    // A and B go on syncing.
    EXPECT_TRUE(eventually([&] { return converged(*a, *b); }));
    for (OpenNode* n : {&root, &secret}) n->key.destroy();
}

// Whether the master sees the item in its tree: listed under "All secrets" and not archived.
bool listed(VaultRepository& repo, const crypto::VaultSession& session, const std::string& id) {
    std::vector<OpenNode> roots = repo.reads().roots(session);
    bool shown = false;
    for (OpenNode& root : roots) {
        for (const crypto::ChildRef& ref : root.payload->children) {
            if (ref.id != id || ref.archivedAt) continue;
            if (std::optional<OpenNode> node = repo.reads().openChild(ref, session)) {
                shown = shown || !node->payload->archivedAt;
                node->key.destroy();
            }
        }
        root.key.destroy();
    }
    return shown;
}

// Whether the vault screen's tree lists the item once loaded right after an unlock: the
// first rows come before the secrets inside folders are open, and the rest fills in behind.
bool treeLists(VaultRepository& repo, FakeClock& clock, std::shared_ptr<crypto::VaultSession> session,
               const std::string& id) {
    repo.reads().closeSession(*session);
    auto services = std::make_shared<TreeTestServices>(repo, clock);
    services->current = std::move(session);
    VaultTree tree(services);
    tree.build();
    runTask(tree.loaded());
    runTask(tree.filledIn());
    const std::vector<TreeRow>& rows = tree.state().rows();
    return std::any_of(rows.begin(), rows.end(), [&](const TreeRow& row) { return row.ref.id == id; });
}

// A device that joins after an item was deleted, through the whole-vault copy of pairing,
// never brings it back: not after its first load, not after a lock and unlock, not on the
// devices it syncs with.
TEST_F(SyncEnginesTest, AnItemDeletedBeforeADeviceJoinsStaysGoneEverywhere) {
    makePeer();
    a = deviceOf("Desk", *repo, *db, sync);
    b = deviceOf("Laptop", *peer->repo, *peer->db, *peerSync);
    admitAll({a.get(), b.get()});
    startEngine(*a);
    startEngine(*b);
    // Made on B, deleted on A once they arrived there (one to the archive, one for good),
    // gone on both.
    OpenNode bRoot = rootOf(*session);
    OpenNode note = peer->repo->treeWriter().createChild("Note", bRoot, *session, NodeType::secret);
    OpenNode card = peer->repo->treeWriter().createChild("Card", bRoot, *session, NodeType::secret);
    runTask(b->engine->syncNow());
    ASSERT_TRUE(eventually([&] { return listed(*repo, *session, note.id) && listed(*repo, *session, card.id); }));
    wall.advance(5'000);
    repo->archive().archiveSingle(note.id, *session);
    repo->archive().archiveSingle(card.id, *session);
    repo->archive().permanentlyDeleteArchived(*session, card.id);
    runTask(a->engine->syncNow());
    ASSERT_TRUE(eventually([&] {
        return converged(*a, *b) && !listed(*peer->repo, *session, note.id) && !peer->dao.readNode(card.id);
    }));
    const auto goneEverywhere = [&](VaultRepository& r, const crypto::VaultSession& s, VaultDao& d) {
        EXPECT_FALSE(listed(r, s, note.id));
        EXPECT_FALSE(listed(r, s, card.id));
        EXPECT_FALSE(d.readNode(card.id));
    };

    // C pairs with A: the whole vault over a paired link, as pairing sends it.
    TempDir joinDir;
    auto joinDb = OstrelDatabase::open(joinDir.path());
    crypto::test::FakeHardwareSecret joinSecret(Bytes(32, 0));
    crypto::VaultCrypto joinCrypto{backend, joinSecret, wallClockOf(systemClock())};
    auto joinRepo = std::make_unique<VaultRepository>(joinCrypto, VaultDao(*joinDb), *joinDb);
    auto joinSync = std::make_unique<DeviceSync>(*joinDb, VaultDao(*joinDb), joinSecret, membershipMerger);
    c = deviceOf("Phone", *joinRepo, *joinDb, *joinSync);
    {
        auto [ca, cb] = tcpPair();
        auto ta = link::DeviceLink::establish(backend, std::move(ca), a->identity,
                                              std::make_shared<link::InMemoryPeerStore>(), link::HandshakeRole::initiator);
        auto tb = link::DeviceLink::establish(backend, std::move(cb), c->identity,
                                              std::make_shared<link::InMemoryPeerStore>(), link::HandshakeRole::responder);
        std::unique_ptr<link::DeviceLink> from = runTask(std::move(ta));
        std::unique_ptr<link::DeviceLink> to = runTask(std::move(tb));
        // The adding side admits the new device before it sends the vault.
        a->membership->admit(c->identity->exchangeKeyPair.publicKey, c->identity->signingKeyPair.publicKey, c->name,
                             "", session.get());
        DeviceSyncService sender(sync);
        DeviceSyncService receiver(*joinSync);
        QCoro::Task<void> receiving = receiver.receiveOnce(*to);
        runTask(sender.sendFullVault(*from), std::chrono::seconds(60));
        runTask(std::move(receiving), std::chrono::seconds(60));
    }
    // C opens the vault and loads its tree (with the repairs of a first load), syncs with
    // both, then locks and unlocks and loads again.
    for (int unlock = 0; unlock < 2; ++unlock) {
        SCOPED_TRACE(unlock);
        crypto::UnlockOutcome outcome = runTask(joinRepo->unlock(crypto::PasswordSecret{kPassword}));
        ASSERT_TRUE(std::holds_alternative<crypto::UnlockSuccess>(outcome));
        auto joinedSession =
            std::make_shared<crypto::VaultSession>(std::move(std::get<crypto::UnlockSuccess>(outcome).session));
        crypto::VaultSession& joined = *joinedSession;
        VaultDao joinDao(*joinDb);
        // The vault screen's own tree, as it loads after an unlock.
        EXPECT_FALSE(treeLists(*joinRepo, wall, joinedSession, note.id));
        goneEverywhere(*joinRepo, joined, joinDao);
        joinRepo->authority().ensureAuthority(joined);
        joinRepo->repairs().purgeLocallyUnopenable(joined);
        if (!c->engine) startEngine(*c);
        runTask(c->engine->syncNow());
        runTask(b->engine->syncNow());
        EXPECT_TRUE(eventually([&] { return converged(*a, *c) && converged(*b, *c); }));
        // B admits C once A's admission of it has reached B by sync.
        EXPECT_TRUE(eventually([&] {
            return b->peers.contains(c->identity->fingerprint()) && c->peers.contains(b->identity->fingerprint());
        }));
        goneEverywhere(*joinRepo, joined, joinDao);
        joinRepo->reads().closeSession(joined);
        joined.destroy();
    }
    goneEverywhere(*peer->repo, *session, peer->dao);
    goneEverywhere(*repo, *session, dao);
    // And the devices it synced with, unlocked again.
    auto again = std::make_shared<crypto::VaultSession>(master());
    EXPECT_FALSE(treeLists(*peer->repo, wall, again, note.id));
    EXPECT_FALSE(treeLists(*repo, wall, again, note.id));
    again->destroy();
    runTask(c->engine->stop());
    c->engine.reset();
    for (OpenNode* n : {&bRoot, &note, &card}) n->key.destroy();
}

bool opens(VaultRepository& repo, const std::string& password) {
    crypto::UnlockOutcome outcome = runTask(repo.unlock(crypto::PasswordSecret{password}));
    auto* success = std::get_if<crypto::UnlockSuccess>(&outcome);
    if (success) success->session.destroy();
    return success != nullptr;
}

// No row a peer sends can take away the secret that opened a device before the merge,
// while a genuine change of the master password still reaches it.
TEST_F(SyncEnginesTest, APeersUnlockMethodRowsNeverLockTheOwnerOutWhileAPasswordChangeArrives) {
    const crypto::UnlockMethod original = dao.readMethodsFor(session->identityId()).front();
    makePeer();
    a = deviceOf("Desk", *repo, *db, sync);
    b = deviceOf("Laptop", *peer->repo, *peer->db, *peerSync);
    admitAll({a.get(), b.get()});
    startEngine(*a);
    startEngine(*b);
    ASSERT_TRUE(eventually([&] { return !a->peers.empty() && !b->peers.empty(); }));

    // A broken row for the master's method with a later stamp, and the removal of the
    // master's only method, each from a peer: the password still opens the other device.
    const std::vector<std::pair<std::string, std::function<void()>>> hostile{
        {"replaced", [&] {
             crypto::UnlockMethod broken = original.copyWith(original.updatedAt + 1'000'000);
             broken.wrappedPayload = backend.randomBytes(original.wrappedPayload.size());
             dao.writeMethod(broken);
         }},
        {"removed", [&] { dao.deleteMethod(original.id); }},
    };
    OpenNode root = rootOf(*session);
    for (const auto& [name, write] : hostile) {
        SCOPED_TRACE(name);
        write();
        // Method rows travel with the next exchange an item starts.
        repo->treeWriter().createChild("After " + name, root, *session, NodeType::secret).key.destroy();
        runTask(a->engine->syncNow());
        ASSERT_TRUE(eventually([&] {
            return converged(*a, *b) &&
                   peer->dao.readMethodsFor(session->identityId()) == dao.readMethodsFor(session->identityId());
        }));
        EXPECT_TRUE(opens(*peer->repo, kPassword));
    }
    root.key.destroy();

    // The owner sets a new master password on A (a new method, the old one gone).
    runTask(repo->credentials().addMasterCredential(crypto::MethodKind::password, "Master password",
                                                    crypto::PasswordSecret{"a brand new password"}, *session));
    runTask(a->engine->syncNow());
    ASSERT_TRUE(eventually([&] { return converged(*a, *b); }));
    EXPECT_FALSE(opens(*repo, kPassword));
    // On B the new password opens; once it has, the old one no longer does.
    EXPECT_TRUE(opens(*peer->repo, "a brand new password"));
    EXPECT_FALSE(opens(*peer->repo, kPassword));
    EXPECT_TRUE(opens(*peer->repo, "a brand new password"));
}

}  // namespace
}  // namespace ostrel::test
