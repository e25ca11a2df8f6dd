/*
 * Stores small trees of folders and secrets in a real vault and checks which of them
 * SessionAutofillVault offers as entries, and with which web addresses. The tree tests write their
 * nodes through one session, put another into the access object, then have a new vault walk the
 * tree. No fill is asked for here, so the two approval callbacks do nothing.
 */
#include "application/features/autofill/controller/session_autofill_vault.h"

#include "tests/application/features/autofill/autofill_fixture.h"

#include <gtest/gtest.h>

namespace ostrel::test {
namespace {

class SessionAutofillVaultTest : public AutofillTest {
protected:
    // Replaces the node's fields outright and keeps the rest of its payload, so the order given
    // here is the order stored.
    void setFields(const OpenNode& node, const std::vector<domain::SecretField>& fields) {
        crypto::NodePayload payload = stored(node);
        payload.fields.clear();
        for (const domain::SecretField& f : fields) payload.fields.push_back(f.toJson());
        rewrite(node, payload);
    }

    std::vector<AutofillEntry> entries() {
        SessionAutofillVault vault(access, timers, [](const PendingApproval&) {}, [](const PendingApproval&) {});
        return runTask(vault.entries());
    }
};

TEST_F(SessionAutofillVaultTest, WalksTheTreeForSecretsWithWebAddresses) {
    const crypto::VaultSession session = master();
    OpenNode root = rootOf(session);
    const OpenNode mail = make(session, "Mail", crypto::NodeType::secret, &root);
    setFields(mail, {field("n", "username", "ann"), field("u", "url", "https://mail.example.com"),
                     field("d", "domain", "example.com")});
    const OpenNode notes = make(session, "Notes", crypto::NodeType::secret, &root);
    setFields(notes, {field("t", "note", "no address here")});
    const OpenNode work = make(session, "Work", crypto::NodeType::folder, &root);
    const OpenNode deep = make(session, "Deep", crypto::NodeType::folder, &work);
    const OpenNode vpn = make(session, "VPN", crypto::NodeType::secret, &deep);
    setFields(vpn, {field("u", "main_domain", ""), field("p", "password", "x")});

    access->current = std::make_shared<crypto::VaultSession>(master());
    const std::vector<AutofillEntry> found = entries();
    // Notes has no address field and is left out; VPN, two folders down, has one that is blank and
    // stays in.
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].id, mail.id);
    EXPECT_EQ(found[0].name, "Mail");
    // Both address fields count, in the order they are stored; the username is no origin but is
    // still among the three fields.
    EXPECT_EQ(found[0].origins, (std::vector<std::string>{"https://mail.example.com", "example.com"}));
    EXPECT_EQ(found[0].fields.size(), 3u);
    EXPECT_EQ(found[1].id, vpn.id);
    EXPECT_EQ(found[1].origins, std::vector<std::string>{""});  // blank, still an entry
}

TEST_F(SessionAutofillVaultTest, LeavesOutArchivedItemsUnopenableChildrenAndCycles) {
    const crypto::VaultSession session = master();
    OpenNode root = rootOf(session);
    const OpenNode work = make(session, "Work", crypto::NodeType::folder, &root);
    const OpenNode deep = make(session, "Deep", crypto::NodeType::folder, &work);
    const OpenNode vpn = make(session, "VPN", crypto::NodeType::secret, &deep);
    setFields(vpn, {field("u", "url", "https://vpn.example.com")});
    const OpenNode old = make(session, "Old", crypto::NodeType::secret, &root);
    setFields(old, {field("u", "url", "https://old.example.com")});
    crypto::NodePayload archived = stored(old);
    // This alone must drop Old from the entries, since its address is as good as VPN's.
    archived.archivedAt = 1;
    rewrite(old, archived);

    // "Deep" lists its own ancestor again, and a child that opens nowhere.
    crypto::NodePayload loop = stored(deep);
    loop.children.push_back(crypto::ChildRef{work.id, "Work", crypto::NodeType::folder});
    loop.children.push_back(crypto::ChildRef{"no-such-node", "Ghost", crypto::NodeType::secret});
    rewrite(deep, loop);

    access->current = std::make_shared<crypto::VaultSession>(master());
    const std::vector<AutofillEntry> found = entries();
    // VPN comes once: the way from Work to Deep and back to Work neither repeats it nor runs
    // forever, and the child that cannot be opened is passed over without failing the walk.
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].name, "VPN");
}

TEST_F(SessionAutofillVaultTest, WithoutASessionThereIsNothing) {
    EXPECT_TRUE(entries().empty());
    SessionAutofillVault vault(access, timers, [](const PendingApproval&) {}, [](const PendingApproval&) {});
    EXPECT_FALSE(vault.isUnlocked());
    // The same vault turns unlocked without being told, so it must ask the access object anew
    // rather than keep the session it started with.
    access->current = std::make_shared<crypto::VaultSession>(master());
    EXPECT_TRUE(vault.isUnlocked());
}

}  // namespace
}  // namespace ostrel::test
