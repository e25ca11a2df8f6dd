#include "application/shell/session/session.h"

#include "crypto/model/aad.h"
#include "crypto/primitives/crypto_errors.h"
#include "crypto/primitives/default_crypto_backend.h"
#include "crypto/primitives/sealed_box.h"

#include <gtest/gtest.h>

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
    std::vector<bool> openWhenNotified;
    QObject::connect(&holder, &Session::changed,
                     [&] { openWhenNotified.push_back(holder.isOpen()); });

    holder.open(openSession("a"));
    std::shared_ptr<VaultSession> published = holder.state();
    ASSERT_TRUE(published);
    const GrantRecord grant = grantTo(*published);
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
    holder.open(openSession("a"));
    std::shared_ptr<VaultSession> first = holder.state();

    bool firstDeadWhenNotified = false;
    QObject::connect(&holder, &Session::changed,
                     [&] { firstDeadWhenNotified = first->isDestroyed(); });
    holder.open(openSession("b"));

    EXPECT_TRUE(firstDeadWhenNotified);
    ASSERT_TRUE(holder.state());
    EXPECT_EQ(holder.state()->identityId(), "b");
    EXPECT_FALSE(holder.state()->isDestroyed());
}

TEST_F(SessionTest, DisposingTheHolderDestroysItsSession) {
    std::shared_ptr<VaultSession> published;
    {
        Session holder;
        holder.open(openSession("a"));
        published = holder.state();
    }
    EXPECT_TRUE(published->isDestroyed());
}

}  // namespace
}  // namespace ostrel
