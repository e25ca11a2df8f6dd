/*
 * Builds one vault per test program and hands each test a private copy of its database file, so
 * that the costly key derivation runs once. The secrets taken from that first session are kept in
 * memory, and master sessions are rebuilt from clones of them. The helpers mix two routes: some go
 * through the repository under test, others write rows straight through the DAO or SQL to set up
 * states or read back what was stored. Peer devices are copied from a live database instead of the
 * template.
 */
#include "tests/application/data/repositories/repository_fixture.h"

#include <filesystem>

#include <SQLiteCpp/Statement.h>

#include "application/data/repositories/repository_clock.h"
#include "crypto/model/aad.h"
#include "crypto/model/ids.h"
#include "crypto/primitives/chunked_cipher.h"
#include "crypto/primitives/crypto_errors.h"
#include "domain/keys/key_types.h"

namespace ostrel::test {
namespace {

// The vault every test starts from, and what rebuilds its master session.
struct TemplateVault {
    // Lives as long as the vault object, because each later test copies the database file out of
    // it.
    TempDir dir;
    std::string identityId;
    std::string methodId;
    crypto::IdentityPayload payload;
    crypto::SecureBytes kek;
    crypto::AsymmetricKeyPair keyPair;
    // Taken from the constructor's local backend; a fixture's own backend counts separately from
    // zero.
    int argon2Calls = 0;

    TemplateVault() {
        std::unique_ptr<OstrelDatabase> db = OstrelDatabase::open(dir.path());
        CountingBackend backend;
        crypto::test::FakeHardwareSecret hardwareSecret;
        crypto::VaultCrypto vaultCrypto(backend, hardwareSecret, wallClockOf(systemClock()));
        VaultRepository repo(vaultCrypto, VaultDao(*db), *db);
        crypto::VaultSession session = runTask(repo.createVault(RepositoryTest::kPassword));
        identityId = session.identityId();
        methodId = session.methodId();
        // The session and its backend end with this constructor, so the secrets are cloned out
        // rather than referred to.
        payload = session.payload().clone();
        kek = session.kek().clone();
        keyPair = crypto::AsymmetricKeyPair{session.keyPair().privateKey.clone(), session.keyPair().publicKey};
        argon2Calls = backend.argon2Calls;
        // Closed before anyone copies: openTemplateCopy takes the single database file, with no
        // connection to it still at work.
        db->close();
    }
};

// The static is built on the first call, which comes from the fixture's db member initialiser,
// before the constructor body runs.
TemplateVault& templateVault() {
    static TemplateVault vault;
    return vault;
}

}  // namespace

// Returning 0 lets the commit go ahead; SQLite turns any other value into a rollback.
int noteCommitThread(void* threads) {
    static_cast<std::vector<std::thread::id>*>(threads)->push_back(std::this_thread::get_id());
    return 0;
}

// The target directory must be fresh, since copy_file throws when the file already exists; its
// parent directories have to be made first.
std::unique_ptr<OstrelDatabase> RepositoryTest::openTemplateCopy(const TempDir& into) {
    const auto source = OstrelDatabase::pathIn(templateVault().dir.path());
    const auto target = OstrelDatabase::pathIn(into.path());
    std::filesystem::create_directories(target.parent_path());
    std::filesystem::copy_file(source, target);
    return OstrelDatabase::open(into.path());
}

// The lambda relies on member order: dir is declared before db, so its path exists here, and dao
// after db, so it can bind to the opened database.
PeerDevice::PeerDevice(OstrelDatabase& source, crypto::VaultCrypto& vaultCrypto, std::int64_t wallMs)
    : db([&] {
          const auto target = OstrelDatabase::pathIn(dir.path());
          std::filesystem::create_directories(target.parent_path());
          // VACUUM INTO reads through the source's open connection, so the copy holds its
          // committed state without closing it; SQLite refuses this while that connection has a
          // transaction open.
          SQLite::Statement copy(source.connection(), "VACUUM INTO ?");
          copy.bind(1, target.string());
          copy.exec();
          std::unique_ptr<OstrelDatabase> opened = OstrelDatabase::open(dir.path());
          // What the source device typed is its own: this device has typed nothing yet.
          SQLite::Statement forget(opened->connection(), "DELETE FROM settings WHERE key = ?");
          forget.bind(1, RepositoryClock::kTypedSetting);
          forget.exec();
          return opened;
      }()),
      wall(wallMs) {
    repo = std::make_unique<VaultRepository>(vaultCrypto, VaultDao(*db), *db, wall.asFunction());
}

RepositoryTest::RepositoryTest() {
    // Making the template vault is the one key derivation every test shares.
    EXPECT_EQ(templateVault().argon2Calls, 1);
    repo = std::make_unique<VaultRepository>(vaultCrypto, VaultDao(*db), *db, wall.asFunction());
}

// Each call clones the secrets, so a test may destroy its session and ask for another. The session
// gets the fixture's backend, whose counters then see its work.
crypto::VaultSession RepositoryTest::master() {
    const TemplateVault& vault = templateVault();
    return crypto::VaultSession(vault.identityId, vault.methodId, vault.payload.clone(), backend, vault.kek.clone(),
                                crypto::AsymmetricKeyPair{vault.keyPair.privateKey.clone(), vault.keyPair.publicKey});
}

// Only the id and public key reach the database; the label, role and private key live in the
// returned session alone. No grant is written, so a test gives the credential a node through
// grant().
crypto::VaultSession RepositoryTest::addCredential(const std::string& label, crypto::IdentityRole role) {
    crypto::AsymmetricKeyPair pair = backend.generateX25519KeyPair();
    const std::string id = crypto::Ids::generate(backend);
    dao.writeIdentity(crypto::Identity{id, pair.publicKey, std::nullopt, std::nullopt});
    crypto::IdentityPayload payload;
    payload.label = label;
    payload.role = role;
    payload.createdAt = wall();
    // Cloned here because the pair itself is moved into the session below.
    payload.secretKey = pair.privateKey.clone();
    return crypto::VaultSession(id, crypto::Ids::generate(backend), std::move(payload), backend,
                                crypto::SecureBytes::take(backend.randomBytes(32)), std::move(pair));
}

OpenNode RepositoryTest::rootOf(const crypto::VaultSession& session) {
    std::vector<OpenNode> roots = repo->reads().roots(session);
    EXPECT_FALSE(roots.empty());
    return std::move(roots.front());
}

crypto::NodePayload RepositoryTest::stored(const OpenNode& node) {
    // Reads the row afresh, so the result shows what was written since the node was opened; the
    // row must exist.
    return vaultCrypto.openNode(node.key, *dao.readNode(node.id));
}

std::vector<crypto::GrantRecord> RepositoryTest::grantsOf(const std::string& credentialId) {
    return dao.readGrantsFor(credentialId);
}

crypto::GrantMeta RepositoryTest::metaOf(const crypto::VaultSession& session, const std::string& nodeId) {
    for (const auto& grant : dao.readGrantsFor(session.identityId())) {
        if (grant.nodeId == nodeId) return session.openGrantMeta(grant);
    }
    ADD_FAILURE() << "no grant on " << nodeId;
    // The failure is already recorded; the empty meta just lets the function return.
    return {};
}

domain::SecretField RepositoryTest::field(const std::string& id, const std::string& kind, const std::string& value) {
    return domain::SecretField(id, domain::KeyTypes::byId(kind), value);
}

// The node keeps its key, so holders of that key can open the new payload.
void RepositoryTest::rewrite(const OpenNode& node, const crypto::NodePayload& payload) {
    dao.writeNode(vaultCrypto.sealNode(node.id, node.key, payload));
}

// The identity row is looked up because the grant is made for it, so the credential must have been
// stored first, as addCredential does. Without content a null key is passed in place of the
// node's.
void RepositoryTest::grant(const crypto::VaultSession& to, const OpenNode& node, const crypto::GrantMeta& meta,
                           bool content) {
    for (const crypto::Identity& identity : dao.readIdentities()) {
        if (identity.id == to.identityId()) {
            dao.writeGrant(vaultCrypto.grantNode(identity, meta, node.id, content ? &node.key : nullptr));
            return;
        }
    }
    ADD_FAILURE() << "no identity " << to.identityId();
}

// The id is made first because both the container and the key wrapping are bound to it. The
// container goes back to the caller and only its encrypted size is stored.
std::string RepositoryTest::attach(const OpenNode& node, const Bytes& plaintext, Bytes& container) {
    const std::string mediaId = crypto::Ids::generate(backend);
    crypto::SecureBytes fileKey = crypto::SecureBytes::take(backend.randomBytes(32));
    container = crypto::ChunkedCipher::encrypt(backend, mediaId, fileKey, plaintext);
    const Bytes wrapped =
        backend.aeadEncrypt(fileKey.bytes(), node.key, crypto::Aad::mediaKey(mediaId, kAttachmentMime), std::nullopt);
    fileKey.destroy();
    // Values go in by column position, so a change to the media table's columns has to be followed
    // here.
    SQLite::Statement insert(db->connection(), "INSERT INTO media VALUES (?, ?, 'f', ?, ?, ?, 'file', NULL)");
    insert.bind(1, mediaId);
    insert.bind(2, node.id);
    insert.bind(3, kAttachmentMime);
    insert.bind(4, static_cast<std::int64_t>(container.size()));
    insert.bind(5, wrapped.data(), static_cast<int>(wrapped.size()));
    insert.exec();
    return mediaId;
}

Bytes RepositoryTest::wrappedKeyOf(const std::string& mediaId) {
    SQLite::Statement query(db->connection(), "SELECT wrapped_key FROM media WHERE id = ?");
    query.bind(1, mediaId);
    EXPECT_TRUE(query.executeStep());
    const SQLite::Column blob = query.getColumn(0);
    const auto* data = static_cast<const std::uint8_t*>(blob.getBlob());
    // The blob pointer belongs to the statement's current row, so the bytes are copied before the
    // query ends.
    return Bytes(data, data + blob.getBytes());
}

// The wrapped key is read from the row on each call, so after a rewrap the same container is tried
// against the current wrapping. Only DecryptionFailure becomes an empty result; other exceptions
// reach the test.
std::optional<Bytes> RepositoryTest::openAttachment(const std::string& mediaId, const Bytes& container,
                                                    const crypto::SecureBytes& nodeKey) {
    try {
        crypto::SecureBytes fileKey = crypto::SecureBytes::take(
            backend.aeadDecrypt(wrappedKeyOf(mediaId), nodeKey, crypto::Aad::mediaKey(mediaId, kAttachmentMime)));
        Bytes plaintext = crypto::ChunkedCipher::decrypt(backend, container, mediaId, fileKey);
        fileKey.destroy();
        return plaintext;
    } catch (const crypto::DecryptionFailure&) {
        return std::nullopt;
    }
}

// Goes through the repository's tree writer, unlike rewrite() and grant(), so the node is made the
// way the code under test makes it.
OpenNode RepositoryTest::make(const crypto::VaultSession& session, const std::string& name, crypto::NodeType type,
                              const OpenNode* parent) {
    if (parent == nullptr) return repo->treeWriter().createLoose(std::nullopt, std::nullopt, {}, name, session, type);
    return repo->treeWriter().createChild(name, *parent, session, type);
}

}  // namespace ostrel::test
