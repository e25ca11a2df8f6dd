// The session's read model after the repository's own writes: the first query after a
// write reads again only the rows written, and answers as a repository that opened
// everything afresh would.
#include <algorithm>

#include "tests/application/data/repositories/repository_fixture.h"
#include "tests/application/data/repositories/statement_count.h"

namespace ostrel::test {
namespace {

using crypto::NodeType;

// The statements that read every grant of a credential with its node rows.
constexpr const char* kWholeListRead = "LEFT JOIN nodes";

class RepositoryReadModelTest : public RepositoryTest {
protected:
    // What the session sees: each node's id, name and archive mark, and its children.
    static std::vector<std::string> seen(VaultRepository& repository, const crypto::VaultSession& session) {
        std::vector<std::string> lines;
        const ProfileView view = repository.reads().buildProfileView(session);
        for (const OpenNode& node : view.nodes()) {
            std::string line = node.id + " " + node.payload->name + (node.payload->archivedAt ? " archived" : "");
            for (const crypto::ChildRef& ref : node.payload->children) line += " " + ref.id + (ref.archivedAt ? "*" : "");
            lines.push_back(std::move(line));
        }
        std::sort(lines.begin(), lines.end());
        for (const VaultRepository::ArchivedEntry& entry : repository.archive().listArchived(session))
            lines.push_back("in archive " + entry.id + " " + entry.location);
        return lines;
    }
    std::vector<std::string> seenAfresh(const crypto::VaultSession& session) {
        VaultRepository fresh(vaultCrypto, VaultDao(*db), *db);
        return seen(fresh, session);
    }
};

TEST_F(RepositoryReadModelTest, TheFirstQueryAfterAWriteReadsOnlyTheRowsWritten) {
    crypto::VaultSession session = master();
    OpenNode root = rootOf(session);
    OpenNode work = repo->treeWriter().createChild("Work", root, session, NodeType::folder);
    OpenNode mail = repo->treeWriter().createChild("Mail", work, session, NodeType::secret);
    OpenNode bank = repo->treeWriter().createChild("Bank", root, session, NodeType::secret);
    repo->archive().listArchived(session);  // warm

    // Each kind of write the browser makes, each followed by the queries it runs.
    const std::vector<std::pair<const char*, std::function<void()>>> writes = {
        {"a new secret",
         [&] { repo->treeWriter().createChild("Wi-Fi", work, session, NodeType::secret).key.destroy(); }},
        {"an edit",
         [&] {
             repo->treeWriter()
                 .updateNode({field("f0", "password", "hunter2")},
                             *repo->reads().openChild({mail.id, "", NodeType::secret, "", std::nullopt, 0}, session),
                             {})
                 .key.destroy();
         }},
        {"an archived item", [&] { repo->archive().archiveSingle(bank.id, session); }},
        {"a restored item", [&] { repo->archive().restoreArchived(session, bank.id, std::nullopt); }},
        {"a folder archived again", [&] { repo->archive().archiveSingle(work.id, session); }},
        {"a deletion for good", [&] { repo->archive().permanentlyDeleteArchived(session, work.id); }},
    };
    for (const auto& [what, write] : writes) {
        write();
        const StatementCount reads(*db, kWholeListRead);
        const std::vector<std::string> warm = seen(*repo, session);
        EXPECT_EQ(reads.count(), 0) << what;
        EXPECT_EQ(warm, seenAfresh(session)) << what;
    }
    root.key.destroy();
    work.key.destroy();
    mail.key.destroy();
    bank.key.destroy();
}

// Rows that go without a note of their own (a wipe) make the next query read everything.
TEST_F(RepositoryReadModelTest, RowsGoneUnnotedAreReadAgainWhole) {
    crypto::VaultSession session = master();
    OpenNode root = rootOf(session);
    repo->treeWriter().createChild("Mail", root, session, NodeType::secret).key.destroy();
    repo->archive().listArchived(session);
    db->forgetWrittenNodes();
    repo->treeWriter().createChild("Bank", root, session, NodeType::secret).key.destroy();
    const StatementCount reads(*db, kWholeListRead);
    EXPECT_EQ(seen(*repo, session), seenAfresh(session));
    EXPECT_GE(reads.count(), 1);
    root.key.destroy();
}

}  // namespace
}  // namespace ostrel::test
