/*
 * Exercises VaultDao on an SQLite database opened in a temporary directory, mixing DAO calls with
 * raw SQL on the same connection. Small builders make records with predictable bytes, and idsOf
 * reduces results to id lists so that order can be asserted. Between them the tests fix the row
 * order of the reads, what rewriting or deleting a record does to the rows that hang on it, when
 * the two change counters move, and how damaged rows are left out. Methods and grants need their
 * identity written first, because a write naming an unknown identity throws.
 */
#include "application/data/database/vault_dao.h"

#include <functional>
#include <string>
#include <vector>

#include <SQLiteCpp/Statement.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "crypto/primitives/crypto_errors.h"
#include "tests/support/temp_dir.h"

namespace ostrel {
namespace {

using crypto::GrantKind;
using crypto::GrantRecord;
using crypto::Identity;
using crypto::MethodKind;
using crypto::NodeRecord;
using crypto::UnlockMethod;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The key byte is repeated 32 times, so identity("i1", 5) and identity("i1") share an id and
// differ in key bytes, which is enough to tell a rewrite from the first write.
Identity identity(const std::string& id, std::uint8_t key = 1) {
    return {id, Bytes(32, key), std::nullopt, std::nullopt};
}

// The kind defaults to password because that is the kind the DAO reads back; a method built with
// the defaults can therefore be compared whole with one that was read.
UnlockMethod method(const std::string& id, const std::string& identityId, std::int64_t updatedAt = 0,
                    MethodKind kind = MethodKind::password) {
    UnlockMethod m;
    m.id = id;
    m.identityId = identityId;
    m.kind = kind;
    m.wrappedPayload = toBytes("wrapped " + id);
    m.updatedAt = updatedAt;
    return m;
}

// Both sealed fields are made from the node id alone, so grants of two identities on one node
// differ only in credentialId, unless their stamps differ too.
GrantRecord grant(const std::string& credentialId, const std::string& nodeId, std::int64_t updatedAt = 0) {
    GrantRecord g;
    g.credentialId = credentialId;
    g.nodeId = nodeId;
    g.kind = GrantKind::content;
    g.sealedMeta = toBytes("meta " + nodeId);
    g.sealedKey = toBytes("key " + nodeId);
    g.updatedAt = updatedAt;
    return g;
}

// These key derivation parameters pass the check made when a header is read. A test that lowers
// them gets an exception from readHeader instead of a header.
crypto::VaultHeader header() {
    crypto::VaultHeader h;
    h.vaultId = std::string(32, 'a');
    h.salt = Bytes(16, 7);
    h.kdf = {.memoryKib = 65536, .iterations = 3, .parallelism = 2};
    h.createdAt = 1700000000000;
    return h;
}

template <typename Record>
std::vector<std::string> idsOf(const std::vector<Record>& records) {
    std::vector<std::string> ids;
    for (const Record& r : records) {
        // The choice is made at compile time for each record type, so the branch naming a member
        // the type lacks is never instantiated. A grant has no id of its own and is shown by its
        // key pair, for example "i1/n-b".
        if constexpr (requires { r.nodeId; }) ids.push_back(r.credentialId + "/" + r.nodeId);
        else ids.push_back(r.id);
    }
    return ids;
}

class VaultDaoTest : public ::testing::Test {
protected:
    // The INSERT names no columns, so it must give one value for each column of media in table
    // order. The ids are pasted into the SQL text and must not contain a quote.
    void addMedia(const std::string& id, const std::string& nodeId) {
        m_db->connection().exec("INSERT INTO media VALUES ('" + id + "', '" + nodeId +
                                "', 'f', 'image/png', 1, x'00', '" + id + ".bin', NULL)");
    }
    // Sorting by id keeps the result independent of the order in which the media rows were added.
    std::vector<std::string> mediaIds() {
        std::vector<std::string> ids;
        SQLite::Statement query(m_db->connection(), "SELECT id FROM media ORDER BY id");
        while (query.executeStep()) ids.push_back(query.getColumn(0).getString());
        return ids;
    }

    // Declaration order matters for these three: the database opens inside the directory and the
    // DAO refers to the database. Destruction runs backwards, so the directory outlives the open
    // database.
    test::TempDir m_dir;
    std::unique_ptr<OstrelDatabase> m_db = OstrelDatabase::open(m_dir.path());
    VaultDao m_dao{*m_db};
};

TEST_F(VaultDaoTest, HeaderIsOneRowThatASecondWriteReplaces) {
    EXPECT_FALSE(m_dao.vaultExists());
    EXPECT_EQ(m_dao.readHeader(), std::nullopt);

    m_dao.writeHeader(header());
    EXPECT_TRUE(m_dao.vaultExists());
    EXPECT_EQ(m_dao.readHeader(), header());

    // The second header differs from the first by its two authority keys, so reading it back equal
    // shows that the optional keys are stored and that the old row is not returned.
    const crypto::VaultHeader withKeys = [] {
        crypto::VaultHeader h = header().withAuthority(Bytes(32, 9));
        h.authorityPqPublicKey = Bytes(40, 8);
        return h;
    }();
    m_dao.writeHeader(withKeys);
    EXPECT_EQ(m_dao.readHeader(), withKeys);
    EXPECT_EQ(m_db->connection().execAndGet("SELECT count(*) FROM vault").getInt(), 1);
}

TEST_F(VaultDaoTest, AHeaderWithWeakenedKdfParametersIsNeverReturned) {
    // Memory drops from 65536 to 1024 KiB. writeHeader still accepts it, because the limit is
    // enforced on reading, where a changed database file would show up.
    crypto::VaultHeader weak = header();
    weak.kdf.memoryKib = 1024;
    m_dao.writeHeader(weak);
    // Said as damage, in the program's own words, not in the key derivation's.
    try {
        m_dao.readHeader();
        ADD_FAILURE() << "a weakened header was returned";
    } catch (const RowTypeError& error) {
        EXPECT_STREQ(error.what(), RowTypeError::kDamagedRow);
    }
    // The vault still counts as existing, so a caller can tell a damaged header from a database
    // that never had one.
    EXPECT_TRUE(m_dao.vaultExists());
}

TEST_F(VaultDaoTest, RewritingAnIdentityKeepsItsMethodsAndGrants) {
    m_dao.writeIdentity(identity("i1"));
    m_dao.writeIdentity(identity("i2"));
    m_dao.writeMethod(method("m1", "i1"));
    m_dao.writeGrant(grant("i1", "n1"));

    // The rewrite has to change the row in place. Removing and inserting it again would take m1
    // and the grant along, as deleteIdentity does further down, and would move i1 behind i2.
    Identity rekeyed = identity("i1", 5);
    rekeyed.pqPublicKey = Bytes{1, 2};
    // Present but empty, as opposed to nullopt: the comparison below fails if the empty bytes come
    // back as a missing value.
    rekeyed.sealedPqSecret = Bytes{};
    m_dao.writeIdentity(rekeyed);
    EXPECT_EQ(m_dao.readIdentities(), (std::vector<Identity>{rekeyed, identity("i2")}));  // kept its place
    EXPECT_THAT(idsOf(m_dao.readMethodsFor("i1")), ElementsAre("m1"));
    EXPECT_THAT(idsOf(m_dao.readGrantsFor("i1")), ElementsAre("i1/n1"));

    m_dao.deleteIdentity("i1");
    EXPECT_THAT(idsOf(m_dao.readIdentities()), ElementsAre("i2"));
    EXPECT_THAT(m_dao.readMethods(), IsEmpty());
    EXPECT_THAT(m_dao.readAllGrants(), IsEmpty());
}

TEST_F(VaultDaoTest, MethodsComeBackInWrittenOrderAsPasswords) {
    m_dao.writeIdentity(identity("i1"));
    m_dao.writeIdentity(identity("i2"));
    // An index a later schema might add must not change the order unlock tries.
    m_db->connection().exec("CREATE INDEX methods_by_identity ON unlock_methods(identity_id, id)");
    // Three methods are written with kinds other than password, yet all read back as password: the
    // kind given to writeMethod does not survive the round trip.
    m_dao.writeMethod(method("m-c", "i1", 30, MethodKind::pin));
    m_dao.writeMethod(method("m-x", "i2", 0, MethodKind::biometric));
    m_dao.writeMethod(method("m-a", "i1", 10, MethodKind::pattern));
    m_dao.writeMethod(method("m-b", "i1", 20));

    // Stamps 30, 10, 20 and ids c, a, b both disagree with the writing order, so neither sorting
    // by time nor sorting by id would pass.
    EXPECT_THAT(idsOf(m_dao.readMethodsFor("i1")), ElementsAre("m-c", "m-a", "m-b"));
    EXPECT_THAT(idsOf(m_dao.readMethods()), ElementsAre("m-c", "m-x", "m-a", "m-b"));
    for (const UnlockMethod& m : m_dao.readMethods()) EXPECT_EQ(m.kind, MethodKind::password) << m.id;
    EXPECT_EQ(m_dao.readMethodsFor("i1").front(), method("m-c", "i1", 30));

    // A rewritten method moves to the end; a deleted one is gone.
    m_dao.writeMethod(method("m-c", "i1", 40));
    // Rewriting m-c gives m-a, m-b, m-c for i1; taking out m-a then leaves m-b, m-c.
    m_dao.deleteMethod("m-a");
    EXPECT_THAT(idsOf(m_dao.readMethodsFor("i1")), ElementsAre("m-b", "m-c"));
    EXPECT_EQ(m_dao.readMethodsFor("i1").back().updatedAt, 40);
}

TEST_F(VaultDaoTest, GrantsRoundTripInTheirOrders) {
    m_dao.writeIdentity(identity("i1"));
    m_dao.writeIdentity(identity("i2"));
    // This grant has no sealed key and carries the hybrid version, so the round trip covers an
    // empty optional column and a version set explicitly.
    GrantRecord structural = grant("i1", "n-b", 7);
    structural.kind = GrantKind::structural;
    structural.sealedKey = std::nullopt;
    structural.version = GrantRecord::kVersionHybrid;
    m_dao.writeGrant(grant("i2", "n-c"));
    m_dao.writeGrant(grant("i1", "n-c", 3));
    m_dao.writeGrant(structural);
    m_dao.writeGrant(grant("i1", "account.authority.v1"));

    // Grants of one identity come sorted by node id, although they were written as n-c, n-b,
    // account.authority.v1. The reads by node and of all grants keep the writing order instead.
    EXPECT_EQ(m_dao.readGrantsFor("i1"), (std::vector<GrantRecord>{grant("i1", "account.authority.v1"), structural,
                                                                   grant("i1", "n-c", 3)}));
    EXPECT_THAT(idsOf(m_dao.readGrantsOn("n-c")), ElementsAre("i2/n-c", "i1/n-c"));
    const auto byNode = m_dao.readGrantsByNode({"n-c", "n-b", "none"});
    // A node without grants gets no entry at all, so callers must look up "none" with find or a
    // check; at would throw.
    ASSERT_EQ(byNode.size(), 2U);
    EXPECT_THAT(idsOf(byNode.at("n-c")), ElementsAre("i2/n-c", "i1/n-c"));
    EXPECT_EQ(byNode.at("n-b"), std::vector<GrantRecord>{structural});
    EXPECT_THAT(idsOf(m_dao.readAllGrants()), ElementsAre("i2/n-c", "i1/n-c", "i1/n-b", "i1/account.authority.v1"));

    m_dao.deleteGrant("i2", "n-c");
    EXPECT_THAT(idsOf(m_dao.readGrantsOn("n-c")), ElementsAre("i1/n-c"));
    // The unknown identity is what fails here. The grants above were accepted although their nodes
    // have no rows either.
    EXPECT_THROW(m_dao.writeGrant(grant("ghost", "n1")), SQLite::Exception);

    // A kind no writer stores loses that grant only.
    m_db->connection().exec("UPDATE grants SET kind = 'Content' WHERE node_id = 'n-c'");
    // Kind names are matched exactly, so the capital C makes the row unreadable. It was the last
    // grant on n-c, and the result is an empty list, not an exception.
    EXPECT_TRUE(m_dao.readGrantsOn("n-c").empty());
    EXPECT_THAT(idsOf(m_dao.readAllGrants()), ElementsAre("i1/n-b", "i1/account.authority.v1"));
}

TEST_F(VaultDaoTest, RewritingANodeKeepsItsMediaAndDeletingItTakesGrantsAndMedia) {
    m_dao.writeIdentity(identity("i1"));
    m_dao.writeNode({"n1", {1}});
    m_dao.writeNode({"n2", {2}});
    addMedia("a1", "n1");
    addMedia("a2", "n2");
    m_dao.writeGrant(grant("i1", "n1"));
    m_dao.writeGrant(grant("i1", "n2"));

    // Rewriting must keep the node's row for the same reason as with identities: deleting n1 takes
    // its media and grants with it. The list below also shows n1 still in first place.
    m_dao.writeNode({"n1", {1, 1}});
    EXPECT_EQ(m_dao.readNode("n1"), (NodeRecord{"n1", {1, 1}}));
    EXPECT_EQ(m_dao.readAllNodes(), (std::vector<NodeRecord>{{"n1", {1, 1}}, {"n2", {2}}}));
    EXPECT_THAT(mediaIds(), ElementsAre("a1", "a2"));

    m_dao.deleteNode("n1");
    EXPECT_EQ(m_dao.readNode("n1"), std::nullopt);
    EXPECT_THAT(mediaIds(), ElementsAre("a2"));
    EXPECT_THAT(idsOf(m_dao.readAllGrants()), ElementsAre("i1/n2"));
}

TEST_F(VaultDaoTest, GenerationCountsAccessChangesOfEveryInstance) {
    m_dao.writeHeader(header());
    // A second DAO on the same database: the count has to be shared, or a reader holding one
    // instance would miss changes made through the other.
    VaultDao other(*m_db);
    std::int64_t seen = m_dao.generation();
    // Identity, method and grant changes move it, through whichever instance.
    const std::vector<std::function<void()>> changes = {
        [&] { m_dao.writeIdentity(identity("i1")); },
        [&] { other.writeMethod(method("m1", "i1")); },
        [&] { other.writeGrant(grant("i1", "n1")); },
        [&] { m_dao.deleteGrant("i1", "n1"); },
        [&] { m_dao.writeGrant(grant("i1", "n2")); },
        [&] { other.deleteNode("n2"); },  // takes its grants along
        [&] { m_dao.deleteMethod("m1"); },
        [&] { other.deleteIdentity("i1"); },
        [&] { m_db->wipe(); },
    };
    // The steps depend on each other and must run in this order: the method and grants need i1. No
    // node row n2 was ever written, so the grant on it is what deleteNode has to remove for the
    // count to move.
    for (std::size_t i = 0; i < changes.size(); ++i) {
        changes[i]();
        // Only growth is required, not a step of one, since a single call may remove several rows.
        EXPECT_GT(m_dao.generation(), seen) << i;
        seen = m_dao.generation();
        EXPECT_EQ(other.generation(), seen);
    }
    // Nodes, settings, history and reads do not; neither does a failed statement.
    m_dao.writeHeader(header());
    m_dao.writeNode({"n1", {1}});
    m_dao.writeSetting("k", "v");
    m_dao.writeHistory({"h1", {1}});
    m_dao.readAllGrants();
    EXPECT_THROW(m_dao.writeMethod(method("m2", "ghost")), SQLite::Exception);
    // The count must equal the value taken after the wipe. writeHeader is also among the calls
    // that leave it alone.
    EXPECT_EQ(m_dao.generation(), seen);
}

TEST_F(VaultDaoTest, TheChangeCountFollowsEveryWriterOfTheDatabase) {
    m_dao.writeHeader(header());
    m_dao.writeIdentity(identity("i1"));
    // Unlike generation, this count also moves for nodes, settings and SQL run directly on the
    // connection, so it answers whether anything was written, not whether access changed.
    std::int64_t seen = m_db->changeCount();
    VaultDao other(*m_db);
    const std::vector<std::function<void()>> writes = {
        [&] { other.writeNode({"n1", {1}}); },
        [&] { m_dao.writeSetting("k", "v"); },
        [&] { m_db->connection().exec("DELETE FROM settings"); },
        [&] { other.writeGrant(grant("i1", "n1")); },
        [&] { m_db->wipe(); },
    };
    // Order matters here too: the DELETE on settings has a row to remove only because the step
    // before wrote one.
    for (std::size_t i = 0; i < writes.size(); ++i) {
        writes[i]();
        EXPECT_GT(m_db->changeCount(), seen) << i;
        seen = m_db->changeCount();
    }
    m_dao.readAllNodes();
    EXPECT_EQ(m_db->changeCount(), seen);
}

TEST_F(VaultDaoTest, GrantsByKeyWithTheirNodesAndNodesById) {
    m_dao.writeHeader(header());
    m_dao.writeIdentity(identity("i1"));
    m_dao.writeIdentity(identity("i2"));
    // Written as b then a, so the joined result, a then b, shows sorting by node id.
    m_dao.writeGrant(grant("i1", "b"));
    m_dao.writeGrant(grant("i1", "a"));
    m_dao.writeGrant(grant("i2", "a"));
    m_dao.writeNode({"a", {1, 2}});

    EXPECT_EQ(m_dao.readGrant("i1", "a"), grant("i1", "a"));
    // Identity i2 exists and i1 has a grant on b, but the pair has no row; both halves of the key
    // must match.
    EXPECT_EQ(m_dao.readGrant("i2", "b"), std::nullopt);
    const std::vector<VaultDao::GrantWithNode> joined = m_dao.readGrantsWithNodes("i1");
    ASSERT_EQ(joined.size(), 2U);
    EXPECT_EQ(joined[0].grant, grant("i1", "a"));
    EXPECT_EQ(joined[0].node, (crypto::NodeRecord{"a", {1, 2}}));
    EXPECT_EQ(joined[1].grant.nodeId, "b");
    // A grant whose node has no row is still returned, with an empty node, instead of dropping out
    // of the join.
    EXPECT_EQ(joined[1].node, std::nullopt);

    // In the order asked, missing and repeated ids left out, across statement batches.
    std::vector<std::string> ids;
    for (int i = 0; i < 1200; ++i) {
        const std::string id = "n" + std::to_string(i);
        m_dao.writeNode({id, {static_cast<std::uint8_t>(i % 256)}});
        m_dao.writeGrant(grant(i % 2 == 0 ? "i1" : "i2", id));
        // Inserting at the front makes the asked order n1199 down to n0, the reverse of writing,
        // so rows returned in table order would fail.
        ids.insert(ids.begin(), id);
    }
    ids.insert(ids.begin() + 600, "missing");
    ids.push_back("n5");
    const std::vector<crypto::NodeRecord> rows = m_dao.readNodes(ids);
    // 1202 ids are asked for: 1200 nodes, one unknown and n5 twice. The repeat at the end adds no
    // row, which is why n0 is still last.
    ASSERT_EQ(rows.size(), 1200U);
    EXPECT_EQ(rows.front().id, "n1199");
    EXPECT_EQ(rows.back().id, "n0");
    // The grants on them the same way, every batch read.
    EXPECT_EQ(m_dao.readGrantsOn("i1", ids).size(), 600U);
    const auto byNode = m_dao.readGrantsByNode(ids);
    ASSERT_EQ(byNode.size(), 1200U);
    // Odd numbers were granted to i2 and even ones to i1, so n1199 belongs to i2 and n0 to i1.
    EXPECT_EQ(byNode.at("n1199"), std::vector<GrantRecord>{grant("i2", "n1199")});
    EXPECT_EQ(byNode.at("n0"), std::vector<GrantRecord>{grant("i1", "n0")});
}

TEST_F(VaultDaoTest, GrantRowsComparedWhereTheStatementHoldsThem) {
    m_dao.writeHeader(header());
    m_dao.writeIdentity(identity("i1"));
    for (const char* id : {"a", "b", "c"}) m_dao.writeGrant(grant("i1", id));
    m_dao.writeNode({"a", {1, 2}});
    m_dao.writeNode({"c", {3}});
    const std::vector<VaultDao::GrantWithNode> held = m_dao.readGrantsWithNodes("i1");
    ASSERT_EQ(held.size(), 3U);

    GrantRecord otherMeta = held[0].grant;
    // Flipping one bit of the last byte keeps the length equal, so a comparison of sizes or of
    // leading bytes alone would miss the difference.
    otherMeta.sealedMeta.back() ^= 1;
    GrantRecord otherStamp = held[0].grant;
    otherStamp.updatedAt = 9;
    GrantRecord noKey = held[0].grant;
    noKey.sealedKey.reset();
    struct Case {
        const char* what;
        GrantRecord grant;
        std::optional<crypto::NodeRecord> node;
        bool sameGrant;
        bool sameNode;
    };
    // Each case after the first changes one thing, and the two flags are expected separately: a
    // changed grant must not make the node look changed, nor the other way round.
    const std::vector<Case> cases = {
        {"as read", held[0].grant, held[0].node, true, true},
        {"sealed meta differs", otherMeta, held[0].node, false, true},
        {"stamp differs", otherStamp, held[0].node, false, true},
        {"key box missing", noKey, held[0].node, false, true},
        {"node bytes differ", held[0].grant, crypto::NodeRecord{"a", {1, 3}}, true, false},
        {"node missing", held[0].grant, std::nullopt, true, false},
    };
    for (const Case& c : cases) {
        int visited = 0;
        // The page size of 1 stops after grant a, the row that all cases are built from; the
        // visited count guards against expectations that pass because the callback never ran.
        m_dao.visitGrantsWithNodes("i1", "", 1, [&](const VaultDao::GrantWithNodeView& row) {
            ++visited;
            EXPECT_EQ(row.sameGrant(c.grant), c.sameGrant) << c.what;
            EXPECT_EQ(row.sameNode(c.node), c.sameNode) << c.what;
            EXPECT_EQ(row.copy().grant, held[0].grant) << c.what;
        });
        EXPECT_EQ(visited, 1) << c.what;
    }

    // Pages go on after the last id read; a node without a row is told apart from one with.
    std::vector<std::string> after;
    // Starting after a yields b and c, so the given id itself is excluded, and a limit of 0 does
    // not cut the page short.
    m_dao.visitGrantsWithNodes("i1", "a", 0, [&](const VaultDao::GrantWithNodeView& row) {
        // The id is copied into an owning string because the vector is read after the visit has
        // ended.
        after.emplace_back(row.nodeId);
        EXPECT_EQ(row.rowId.has_value(), row.nodeId == "c");
        // Node b has no row and held[1].node is empty, so two missing nodes count as the same.
        EXPECT_TRUE(row.sameNode(row.nodeId == "c" ? held[2].node : held[1].node));
    });
    EXPECT_EQ(after, (std::vector<std::string>{"b", "c"}));
}

TEST_F(VaultDaoTest, SettingsKeepTheEmptyTextApartFromAMissingRow) {
    // A setting never written reads as nullopt, while one stored with no characters reads as a
    // value, so callers can tell cleared from unset.
    EXPECT_EQ(m_dao.readSetting("ui.accent"), std::nullopt);
    m_dao.writeSetting("ui.accent", "");
    EXPECT_EQ(m_dao.readSetting("ui.accent"), "");
    m_dao.writeSetting("ui.accent", "sea");
    EXPECT_EQ(m_dao.readSetting("ui.accent"), "sea");
}

TEST_F(VaultDaoTest, HistoryKeepsTheFirstRowOfAnIdAndTheNewest500) {
    m_dao.writeHistory({"h0", {1, 2}});
    // History differs from the other tables: a second write under a known id is ignored without an
    // error, and the bytes 1, 2 stay.
    m_dao.writeHistory({"h0", {9}});
    m_dao.writeHistory({"h-empty", {}});
    EXPECT_THAT(m_dao.readAllHistory(), ElementsAre(HistoryRecord{"h0", {1, 2}}, HistoryRecord{"h-empty", {}}));

    // One transaction commits all 499 inserts together instead of one by one. With h0 and h-empty
    // that makes 501 rows.
    m_db->transaction([&] {
        for (int i = 1; i < 500; ++i) m_dao.writeHistory({"h" + std::to_string(i), {}});
    });
    m_dao.pruneHistory();  // 501 rows: the oldest goes
    std::vector<HistoryRecord> kept = m_dao.readAllHistory();
    ASSERT_EQ(kept.size(), 500u);
    // Age goes by writing order: h0 came first and is dropped, leaving h-empty as the oldest.
    EXPECT_EQ(kept.front().id, "h-empty");
    EXPECT_EQ(kept.back().id, "h499");
    m_dao.pruneHistory();
    EXPECT_EQ(m_dao.readAllHistory().size(), 500u);
}

// A row holding a value of another type than its writer stores (or a name no writer uses)
// loses only itself: the rest of its table reads. Sealed bytes of the wrong type read as
// bytes that open nothing, and an unlock method's stamp as the oldest.
TEST_F(VaultDaoTest, ARowOfTheWrongStorageTypeLosesOnlyItself) {
    // Raw SQL is needed because the DAO would not store such values. Among the grants only n1 is
    // well formed: n2 has a number as its kind, n3 has text and n4 a fraction where whole numbers
    // belong. The ids given as x'..' are blobs, not text.
    m_db->connection().exec(
        "INSERT INTO history VALUES ('h1', 'text, not bytes');"
        "INSERT INTO identities VALUES ('i1', x'01', NULL, NULL);"
        "INSERT INTO identities VALUES (x'6932', x'01', NULL, NULL);"
        "INSERT INTO unlock_methods VALUES ('m1', 'i1', x'02', 'soon');"
        "INSERT INTO unlock_methods VALUES (x'6d32', 'i1', x'02', 1);"
        "INSERT INTO grants VALUES ('i1', 'n1', 'content', x'04', NULL, 1, 1);"
        "INSERT INTO grants VALUES ('i1', 'n2', 42, x'04', NULL, 1, 1);"
        "INSERT INTO grants VALUES ('i1', 'n3', 'content', x'04', NULL, 'soon', 1);"
        "INSERT INTO grants VALUES ('i1', 'n4', 'content', x'04', NULL, 1, 4.5);"
        "INSERT INTO nodes VALUES ('n1', x'03');"
        "INSERT INTO nodes VALUES (x'6e32', x'03');"
        "INSERT INTO settings VALUES ('s1', x'05');");
    // The history row stays with empty bytes, because only its sealed value has the wrong type;
    // its id is still usable.
    EXPECT_THAT(m_dao.readAllHistory(), ElementsAre(HistoryRecord{"h1", {}}));
    EXPECT_EQ(m_dao.readIdentities().size(), 1U);
    const std::vector<crypto::UnlockMethod> methods = m_dao.readMethods();
    ASSERT_EQ(methods.size(), 1U);
    EXPECT_EQ(methods.front().id, "m1");
    // The stamp 'soon' becomes 0 and m1 remains available for unlocking; the method with a blob id
    // is the one left out.
    EXPECT_EQ(methods.front().updatedAt, 0);
    const std::vector<crypto::GrantRecord> grants = m_dao.readAllGrants();
    ASSERT_EQ(grants.size(), 1U);
    EXPECT_EQ(grants.front().nodeId, "n1");
    // The reads by identity and with nodes must skip the same three rows as readAllGrants.
    EXPECT_EQ(m_dao.readGrantsFor("i1").size(), 1U);
    EXPECT_EQ(m_dao.readGrantsWithNodes("i1").size(), 1U);
    EXPECT_EQ(m_dao.readAllNodes().size(), 1U);
    // A blob where text belongs reads like a setting that was never written.
    EXPECT_FALSE(m_dao.readSetting("s1").has_value());
}

}  // namespace
}  // namespace ostrel
