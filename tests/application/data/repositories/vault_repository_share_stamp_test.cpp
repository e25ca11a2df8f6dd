// A re-share must land above the grant it replaces even when that grant carries a time
// from a peer whose clock ran ahead; otherwise the old grant wins on the next sync.
#include "tests/application/data/repositories/repository_fixture.h"

namespace ostrel::test {
namespace {

using crypto::GrantRecord;
using crypto::NodeType;

std::int64_t grantTime(VaultDao& dao, const std::string& credentialId, const std::string& nodeId) {
    for (const GrantRecord& grant : dao.readGrantsOn(nodeId)) {
        if (grant.credentialId == credentialId) return grant.updatedAt;
    }
    return -1;
}

TEST_F(RepositoryTest, SharingAgainLandsAboveTheGrantItReplaces) {
    crypto::VaultSession session = master();
    crypto::VaultSession kid = addCredential("Kid");
    OpenNode root = rootOf(session);
    OpenNode folder = make(session, "Folder", NodeType::folder, &root);
    OpenNode card = make(session, "Card", NodeType::secret, &folder);

    repo->treeWriter().shareNodes({card.id}, session, kid.identityId());
    // A peer's clock ran an hour ahead when it last rewrote these grants.
    const std::int64_t ahead = wall() + 3'600'000;
    for (const std::string& nodeId : {card.id, folder.id}) {
        for (GrantRecord grant : dao.readGrantsOn(nodeId)) {
            if (grant.credentialId != kid.identityId()) continue;
            grant.updatedAt = ahead;
            dao.writeGrant(grant);
        }
    }

    repo->treeWriter().shareNodes({card.id}, session, kid.identityId());
    EXPECT_GT(grantTime(dao, kid.identityId(), card.id), ahead);
    EXPECT_GT(grantTime(dao, kid.identityId(), folder.id), ahead);

    repo->treeWriter().shareIntoFolder(card.id, folder.id, session, kid.identityId());
    EXPECT_GT(grantTime(dao, kid.identityId(), card.id), ahead + 1);
    root.key.destroy();
    folder.key.destroy();
    card.key.destroy();
}

TEST_F(RepositoryTest, AMoveLandsAboveTheGrantItReplaces) {
    crypto::VaultSession session = master();
    OpenNode root = rootOf(session);
    OpenNode folder = make(session, "Folder", NodeType::folder, &root);
    OpenNode card = make(session, "Card", NodeType::secret, &root);
    const std::int64_t ahead = wall() + 3'600'000;
    for (GrantRecord grant : dao.readGrantsOn(card.id)) {
        grant.updatedAt = ahead;
        dao.writeGrant(grant);
    }

    repo->treeWriter().reparent(session, folder.id, card.id);
    EXPECT_GT(grantTime(dao, session.identityId(), card.id), ahead);
    EXPECT_EQ(metaOf(session, card.id).parentId, folder.id);
    root.key.destroy();
    folder.key.destroy();
    card.key.destroy();
}

}  // namespace
}  // namespace ostrel::test
