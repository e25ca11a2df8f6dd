#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <SQLiteCpp/Statement.h>

#include "application/core/clock.h"
#include "application/data/database/ostrel_database.h"
#include "application/data/database/vault_dao.h"
#include "application/data/media/encrypted_file_store.h"
#include "application/data/media/media_repository.h"
#include "application/data/repositories/vault_repository.h"
#include "application/data/sync/auto_sync_service.h"
#include "application/data/sync/device_sync.h"
#include "application/data/sync/membership_merge.h"
#include "application/data/sync/membership_service.h"
#include "application/data/sync/sync_session_maker.h"
#include "crypto/primitives/default_crypto_backend.h"
#include "crypto/vault/vault_crypto.h"
#include "link/device_identity.h"
#include "tests/crypto/vault/fake_hardware_secret.h"
#include "tests/support/qt/run_task.h"

namespace ostrel::test {

// One device of an account as the sync engine sees it, over a vault database in a folder
// of its own (a byte copy of another device's, as pairing leaves it): its repository,
// device sync, a fresh device identity, a media folder, the membership and, once started,
// a sync engine. The vault is unlocked with the password at once.
struct EngineDevice {
    crypto::DefaultCryptoBackend backend;
    crypto::test::FakeHardwareSecret secret;
    crypto::VaultCrypto vaultCrypto{backend, secret, wallClockOf(systemClock())};
    std::unique_ptr<OstrelDatabase> db;
    std::unique_ptr<VaultRepository> repo;
    std::unique_ptr<DeviceSync> sync;
    std::shared_ptr<link::DeviceIdentity> identity = std::make_shared<link::DeviceIdentity>();
    std::unique_ptr<EncryptedFileStore> files;
    std::unique_ptr<MediaRepository> media;
    std::unique_ptr<MembershipService> membership;
    std::optional<crypto::VaultSession> session;
    std::unique_ptr<AutoSyncService> engine;
    // Sessions carry data only with devices the membership admits (as the program runs
    // them); off, any device holding the account's secret may sync.
    bool checkMembers = false;
    // A valid removal of this device arrived.
    std::function<void()> onRevoked = [] {};
    // The sync sessions the engine made, one per link with a peer.
    std::shared_ptr<int> sessionsMade = std::make_shared<int>(0);
    // What the engine's sessions run with (a smaller batch size, say), set before start.
    SyncSessionOptions sessionOptions;

    EngineDevice(const std::filesystem::path& folder, Bytes accountSecret, const std::string& password,
                 const std::string& name)
        : secret(std::move(accountSecret)) {
        db = OstrelDatabase::open(folder);
        repo = std::make_unique<VaultRepository>(vaultCrypto, VaultDao(*db), *db);
        sync = std::make_unique<DeviceSync>(*db, VaultDao(*db), secret, mergeMembershipDocuments);
        identity->signingKeyPair = backend.generateEd25519KeyPair();
        identity->exchangeKeyPair = backend.generateX25519KeyPair();
        identity->displayName = name;
        files = std::make_unique<EncryptedFileStore>(folder / "media", backend);
        media = std::make_unique<MediaRepository>(*db, *files, backend);
        membership = std::make_unique<MembershipService>(backend, VaultDao(*db), *repo, identity);
        auto outcome = runTask(repo->unlock(crypto::PasswordSecret{password}));
        session.emplace(std::move(std::get<crypto::UnlockSuccess>(outcome).session));
    }
    ~EngineDevice() {
        if (engine) runTask(engine->stop());
        if (session) session->destroy();
    }

    // What a vault is filled with before the devices get their copies.
    using Filling = std::function<void(crypto::CryptoBackend&, VaultRepository&, OstrelDatabase&,
                                       const crypto::VaultSession&, const OpenNode& root)>;
    // Creates a vault in the first folder, fills it, and copies it into the others.
    static void createVault(const std::vector<std::filesystem::path>& folders, const Bytes& accountSecret,
                            const std::string& password, const Filling& fill) {
        crypto::DefaultCryptoBackend backend;
        crypto::test::FakeHardwareSecret secret(accountSecret);
        crypto::VaultCrypto vaultCrypto(backend, secret, wallClockOf(systemClock()));
        auto db = OstrelDatabase::open(folders.front());
        VaultRepository repo(vaultCrypto, VaultDao(*db), *db);
        crypto::VaultSession session = runTask(repo.createVault(password));
        std::vector<OpenNode> roots = repo.reads().roots(session);
        fill(backend, repo, *db, session, roots.front());
        for (OpenNode& root : roots) root.key.destroy();
        session.destroy();
        for (std::size_t i = 1; i < folders.size(); ++i) copyDatabase(*db, folders[i]);
    }

    // Copies a vault database as it stands into another device's folder.
    static void copyDatabase(OstrelDatabase& from, const std::filesystem::path& folder) {
        const auto target = OstrelDatabase::pathIn(folder);
        std::filesystem::create_directories(target.parent_path());
        SQLite::Statement copy(from.connection(), "VACUUM INTO ?");
        copy.bind(1, target.string());
        copy.exec();
    }

    void start(std::function<std::unique_ptr<link::Rendezvous>()> makeRendezvous, std::string accountTag = "account") {
        auto parts = std::make_shared<SyncSessionParts>(SyncSessionParts{
            .repository = *repo,
            .deviceSync = *sync,
            .session = *session,
            .backend = backend,
            .media = *media,
            .files = *files,
            .authorityKey = repo->header()->authorityPublicKey,
            .identity = identity,
            .revocations = [m = membership.get()] { return m->effectiveRevocations(); },
            .admits = checkMembers ? std::function<bool(ByteView)>([m = membership.get()](ByteView key) {
                return m->admits(key);
            })
                                   : std::function<bool(ByteView)>(),
            .onApplied = [] {},
            .onRevoked = [this] {
                if (onRevoked) onRevoked();
            },
            .options = sessionOptions,
        });
        AutoSyncService::Inputs in;
        in.hardwareSecret = crypto::SecureBytes::copyOf(*secret.stored());
        in.accountTag = std::move(accountTag);
        in.ownFingerprint = identity->fingerprint();
        in.syncRoot = [s = sync.get()] { return s->syncRoot(); };
        in.makeSession = [made = makeSyncSessionMaker(parts), count = sessionsMade](
                             std::unique_ptr<link::MessageChannel> channel, const crypto::SecureBytes& secret,
                             EngineSessionHooks hooks) {
            ++*count;
            return made(std::move(channel), secret, std::move(hooks));
        };
        in.makeRendezvous = std::move(makeRendezvous);
        in.revocations = [m = membership.get()] { return m->effectiveRevocations(); };
        engine = std::make_unique<AutoSyncService>(std::move(in));
        runTask(engine->start());
    }
};

}  // namespace ostrel::test
