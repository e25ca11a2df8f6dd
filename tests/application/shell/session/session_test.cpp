/*
 * Checks that the session holder wipes the keys it holds whenever it closes, is replaced or is
 * destroyed, and that watchers are told only after the wipe. The tests keep their own shared
 * pointer to the published session, so the object outlives the holder's use of it and its
 * destroyed state can be examined. Further tests follow a provider rebuilt from the holder, and a
 * repository whose worker jobs must stop before the keys go.
 */
#include "application/shell/session/session.h"

#include "application/core/provider_container.h"
#include "application/core/provider_ref.h"
#include "tests/application/data/repositories/repository_fixture.h"
#include "tests/support/qt/wait_until.h"

#include "crypto/model/aad.h"
#include "crypto/primitives/crypto_errors.h"
#include "crypto/primitives/default_crypto_backend.h"
#include "crypto/primitives/sealed_box.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace ostrel {
namespace {

using crypto::GrantKind;
using crypto::GrantRecord;
using crypto::KeyDestroyedError;
using crypto::SecureBytes;
using crypto::VaultSession;

class SessionTest : public ::testing::Test {
protected:
    VaultSession openSession(const std::string& identityId) {
        crypto::AsymmetricKeyPair pair = backend.generateX25519KeyPair();
        crypto::IdentityPayload payload;
        payload.label = "Master password";
        payload.isMaster = true;
        // The payload needs its own copy because the whole pair is moved into the session below.
        // The secret key therefore exists twice, and closing has to destroy both copies.
        payload.secretKey = pair.privateKey.clone();
        return VaultSession(identityId, "method-" + identityId, std::move(payload), backend,
                            SecureBytes::take(backend.randomBytes(32)), std::move(pair));
    }

    // A content grant to `session` for one node key.
    GrantRecord grantTo(const VaultSession& session) {
        GrantRecord grant;
        grant.credentialId = session.identityId();
        grant.nodeId = "node";
        grant.kind = GrantKind::content;
        // Sealed to the session's public key and bound to the credential and node ids, so
        // openGrant can recover the node key only with the matching private key and the same ids.
        grant.sealedKey =
            crypto::SealedBox::seal(crypto::Aad::grant(grant.credentialId, grant.nodeId), backend,
                                    nodeKey, session.keyPair().publicKey);
        return grant;
    }

    crypto::DefaultCryptoBackend backend;
    Bytes nodeKey = Bytes(32, 7);
};

TEST_F(SessionTest, CloseDestroysTheSessionSoLaterUseFails) {
    Session holder;
    // Records isOpen() at the moment of each signal, which checks both how many signals came and
    // that the holder's state had already changed when they did.
    std::vector<bool> openWhenNotified;
    QObject::connect(&holder, &Session::changed,
                     [&] { openWhenNotified.push_back(holder.isOpen()); });

    holder.open(openSession("a"), nullptr);
    std::shared_ptr<VaultSession> published = holder.state();
    ASSERT_TRUE(published);
    const GrantRecord grant = grantTo(*published);
    // The grant is opened once while the session lives, so the later throw can only come from the
    // close and not from a malformed grant.
    const auto opened = published->openGrant(grant);
    ASSERT_TRUE(opened);
    EXPECT_EQ(Bytes(opened->bytes().begin(), opened->bytes().end()), nodeKey);

    holder.close();
    EXPECT_FALSE(holder.isOpen());
    EXPECT_TRUE(published->isDestroyed());
    EXPECT_TRUE(published->kek().destroyed());
    EXPECT_TRUE(published->keyPair().privateKey.destroyed());
    EXPECT_TRUE(published->payload().secretKey.destroyed());
    EXPECT_THROW(published->openGrant(grant), KeyDestroyedError);
    EXPECT_THROW(published->exportKek(), KeyDestroyedError);

    // A second close has nothing to destroy and tells nobody.
    holder.close();
    EXPECT_EQ(openWhenNotified, (std::vector<bool>{true, false}));
}

TEST_F(SessionTest, OpeningOverAHeldSessionDestroysTheOldOneBeforeWatchersSeeTheNew) {
    Session holder;
    holder.open(openSession("a"), nullptr);
    std::shared_ptr<VaultSession> first = holder.state();

    bool firstDeadWhenNotified = false;
    // Connected after the first open, so the flag is set only by the signal for the replacement.
    QObject::connect(&holder, &Session::changed,
                     [&] { firstDeadWhenNotified = first->isDestroyed(); });
    holder.open(openSession("b"), nullptr);

    EXPECT_TRUE(firstDeadWhenNotified);
    ASSERT_TRUE(holder.state());
    EXPECT_EQ(holder.state()->identityId(), "b");
    EXPECT_FALSE(holder.state()->isDestroyed());
}

TEST_F(SessionTest, DisposingTheHolderDestroysItsSession) {
    std::shared_ptr<VaultSession> published;
    {
        Session holder;
        holder.open(openSession("a"), nullptr);
        published = holder.state();
    }
    EXPECT_TRUE(published->isDestroyed());
}

TEST_F(SessionTest, AHandleBuiltOverTheSessionIsRebuiltWhenItOpensAndCloses) {
    // The shape of the vault tree: built from the open session, empty without one.
    struct Tree {
        std::string owner;
    };
    int disposed = 0;
    const Provider<Tree> tree("tree", ProviderLifetime::Kept, [&](ProviderRef& ref) {
        auto session = ref.watchState(sessionProvider);
        // Runs once for each tree that is replaced. The empty tree, the one for "a" and the one
        // for "b" are disposed in turn, which gives 3; the final empty tree is still held when the
        // count is checked.
        ref.onDispose([&] { ++disposed; });
        return std::make_shared<Tree>(Tree{session->isOpen() ? session->state()->identityId() : ""});
    });
    ProviderContainer container;
    std::vector<std::string> seen;
    // Reading inside the listener records the rebuilt tree at each change. The first tree is built
    // by the plain read below and is not a change, so `seen` starts with "a".
    auto watching = container.listen(tree, [&] { seen.push_back(container.read(tree)->owner); });
    EXPECT_EQ(container.read(tree)->owner, "");

    auto holder = container.read(sessionProvider);
    holder->open(openSession("a"), nullptr);
    holder->open(openSession("b"), nullptr);
    holder->close();
    EXPECT_EQ(seen, (std::vector<std::string>{"a", "b", ""}));
    EXPECT_EQ(disposed, 3);
}

// Locking while the repository opens the vault on its worker pool: the holder has the
// repository stop and join the jobs before the session's keys are wiped, and the load
// ends without a view.
class SessionWithRepositoryTest : public test::RepositoryTest {};

TEST_F(SessionWithRepositoryTest, ClosingStopsTheRepositorysJobsBeforeTheKeysGo) {
    {
        // Fills the vault with 60 items so that a load has plenty of keys to open. The session and
        // node keys used for this are destroyed before the load under test begins.
        VaultSession filler = master();
        OpenNode root = rootOf(filler);
        for (int i = 0; i < 60; ++i) {
            OpenNode item =
                repo->treeWriter().createChild("Item " + std::to_string(i), root, filler, crypto::NodeType::secret);
            item.key.destroy();
        }
        root.key.destroy();
        filler.destroy();
    }
    auto reader = std::make_shared<VaultRepository>(vaultCrypto, VaultDao(*db), *db, wall.asFunction());
    Session holder;
    // The holder is given the repository along with the session, so that close() can stop its
    // jobs.
    holder.open(master(), reader);
    std::shared_ptr<VaultSession> published = holder.state();

    // The delay stretches each key operation, and the poll below waits until at least one is
    // running. Without both, the load might finish before close() and the test would prove
    // nothing.
    backend.x25519DelayMs = 5;
    QCoro::Task<ProfileView> load = reader->reads().loadProfileView(*published);
    ASSERT_TRUE(test::pollUntil([&] { return backend.x25519Running > 0; }));

    bool workersStoppedWhenWatchersHeard = false;
    QObject::connect(&holder, &Session::changed, [&] { workersStoppedWhenWatchersHeard = backend.x25519Running == 0; });
    holder.close();
    EXPECT_TRUE(published->isDestroyed());
    EXPECT_EQ(backend.x25519Running.load(), 0);
    EXPECT_TRUE(workersStoppedWhenWatchersHeard);
    const int atClose = backend.x25519Calls;
    // The wait is six times the 5 ms delay, so a job that had outlived the close would very likely
    // have made another call and changed the count.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(backend.x25519Calls.load(), atClose);
    // The load was left pending across the close and must end with an exception instead of a
    // partial view.
    EXPECT_THROW(test::runTask(std::move(load)), SessionClosed);
    backend.x25519DelayMs = 0;
}

}  // namespace
}  // namespace ostrel
