/*
 * Builds a background sync engine from the open vault session, the paired devices and the services
 * around them. The factory hands its services and hooks to one coroutine, which gathers the
 * inputs, updates the device directory and the admissions, and only then reads the final list of
 * devices. Much of the order matters: the caller may lose interest or the vault may close during a
 * wait, so both are asked about again between steps. The result pairs the engine with an object
 * that owns what the session parts merely refer to.
 */
#include "application/app/providers/sync_engine_assembly.h"

#include <set>
#include <string>
#include <vector>

#include "application/core/clock.h"
#include "application/core/log_categories.h"
#include "application/data/database/ostrel_database.h"
#include "application/data/media/encrypted_file_store.h"
#include "application/data/media/media_repository.h"
#include "application/data/repositories/vault_repository.h"
#include "application/data/sync/account_membership.h"
#include "application/data/sync/device_sync.h"
#include "application/data/sync/membership_service.h"
#include "application/features/sync/controller/sync_engine_services.h"
#include "application/features/sync/controller/vault_auto_sync.h"
#include "common/current_failure.h"
#include "crypto/common/scope_exit.h"
#include "crypto/primitives/crypto_errors.h"

namespace ostrel {

namespace {

// Ends in one of three ways: an engine, nullopt when there is nothing to sync or the build is no
// longer wanted, or an exception when a service fails. Failures of the two membership steps are
// the exception to the last: they are logged and the build goes on.
QCoro::Task<std::optional<BuiltSyncEngine>> assemble(std::shared_ptr<SyncEngineServices> services,
                                                     SyncEngineAssemblyOptions options, SyncEngineHooks hooks) {
    // An unset hook means the build stays wanted. Capturing by reference holds across the waits
    // because hooks is a parameter of this coroutine and lives in its frame.
    const auto wanted = [&hooks] { return !hooks.wanted || hooks.wanted(); };
    if (services->openSession() == nullptr) co_return std::nullopt;

    QCoro::Task<std::shared_ptr<link::PeerStore>> gettingPeers = services->peerStore();
    std::shared_ptr<link::PeerStore> peerStore = co_await std::move(gettingPeers);
    QCoro::Task<std::vector<link::Peer>> listing = peerStore->all();
    const std::vector<link::Peer> paired = co_await std::move(listing);
    // Asked after the wait, since the answer can change while this is suspended. Without a paired
    // device there is nobody to sync with, so the remaining services are not even requested.
    if (!wanted() || paired.empty()) co_return std::nullopt;

    QCoro::Task<std::shared_ptr<VaultRepository>> gettingRepository = services->repository();
    std::shared_ptr<VaultRepository> repository = co_await std::move(gettingRepository);
    if (!wanted()) co_return std::nullopt;
    // The header supplies the vault id behind the account tag and the authority key given to the
    // sessions, so no engine can be built without it.
    const std::optional<crypto::VaultHeader> header = repository->header();
    if (!header) co_return std::nullopt;

    crypto::CryptoBackend& backend = services->backend();
    QCoro::Task<std::shared_ptr<const link::DeviceIdentity>> gettingIdentity = services->identity();
    std::shared_ptr<const link::DeviceIdentity> identity = co_await std::move(gettingIdentity);
    QCoro::Task<std::shared_ptr<DeviceSync>> gettingSync = services->deviceSync();
    std::shared_ptr<DeviceSync> deviceSync = co_await std::move(gettingSync);
    if (!wanted()) co_return std::nullopt;
    const std::string accountTag = accountTagOf(backend, header->vaultId);

    crypto::SecureBytes secret = services->hardwareSecret();
    // Whichever way the build ends; once the engine's inputs took the secret, this wipes
    // only the emptied husk.
    const crypto::ScopeExit wipeSecret([&secret] { secret.destroy(); });
    // A destroyed secret is a failure, not a reason to skip quietly, so it throws where the other
    // early exits return nullopt.
    if (secret.destroyed()) throw crypto::KeyDestroyedError();

    QCoro::Task<std::shared_ptr<MembershipService>> gettingMembership = services->membership();
    std::shared_ptr<MembershipService> membership = co_await std::move(gettingMembership);
    QCoro::Task<std::shared_ptr<MediaRepository>> gettingMedia = services->media();
    std::shared_ptr<MediaRepository> media = co_await std::move(gettingMedia);
    QCoro::Task<std::shared_ptr<EncryptedFileStore>> gettingFiles = services->files();
    std::shared_ptr<EncryptedFileStore> files = co_await std::move(gettingFiles);
    QCoro::Task<std::shared_ptr<OstrelDatabase>> gettingDatabase = services->database();
    std::shared_ptr<OstrelDatabase> database = co_await std::move(gettingDatabase);
    if (!wanted()) co_return std::nullopt;
    try {
        QCoro::Task<void> reconciling = membership->reconcileDirectory(*peerStore);
        co_await std::move(reconciling);
    } catch (...) {
        qCWarning(lcSync, "reconciling the device directory failed: %s", currentFailure().c_str());
    }
    // Fetched afresh after the waits above. The pointer is kept as well as used: the checks below
    // compare it with the session open at that moment.
    const crypto::VaultSession* session = services->openSession();
    if (!wanted() || session == nullptr) co_return std::nullopt;
    try {
        // Opened as the master: devices paired before admissions were signed are admitted.
        QCoro::Task<void> admitting = membership->admitKnownDevices(*session, *peerStore);
        co_await std::move(admitting);
    } catch (...) {
        qCWarning(lcSync, "admitting the known devices failed: %s", currentFailure().c_str());
    }
    // A session closed or replaced during the admissions ends the build; the parts made below
    // refer to this very session, not to whichever is open later.
    if (!wanted() || services->openSession() != session) co_return std::nullopt;

    // The paired devices as the directory left them.
    std::set<std::string> pairedFingerprints;
    // The first list only answered whether any device is paired. Reconciling and admitting were
    // both given the store since then, so the fingerprints come from a new reading.
    QCoro::Task<std::vector<link::Peer>> relisting = peerStore->all();
    const std::vector<link::Peer> relisted = co_await std::move(relisting);
    for (const link::Peer& peer : relisted) {
        pairedFingerprints.insert(link::DeviceIdentity::fingerprintOf(peer.publicKey));
    }
    if (!wanted() || services->openSession() != session) co_return std::nullopt;

    // The dereferenced members are plain references and own nothing; their owners go into the keep
    // object below. The membership callbacks hold their own share instead. The hooks used here are
    // copied, while those for the engine are moved further down.
    auto parts = std::make_shared<SyncSessionParts>(SyncSessionParts{
        .repository = *repository,
        .deviceSync = *deviceSync,
        .session = *session,
        .backend = backend,
        .media = *media,
        .files = *files,
        .authorityKey = header->authorityPublicKey,
        .identity = identity,
        .revocations = [membership] { return membership->effectiveRevocations(); },
        .admits = [membership](ByteView key) { return membership->admits(key); },
        .endsThisDevice = [membership](const DeviceRevocation& removal) { return membership->endsThisDevice(removal); },
        .onApplied = hooks.onApplied,
        .onRevoked = hooks.onRevoked,
        .options = options.session,
    });

    AutoSyncService::Inputs in;
    in.hardwareSecret = std::move(secret);
    in.accountTag = accountTag;
    in.ownFingerprint = identity->fingerprint();
    in.pairedFingerprints = std::move(pairedFingerprints);
    in.syncRoot = [deviceSync] { return deviceSync->syncRoot(); };
    in.makeSession = makeSyncSessionMaker(parts);
    const link::RendezvousOptions rendezvousOptions{accountTag, identity->displayName, identity->fingerprint(),
                                                    VaultAutoSync::kSyncServiceType};
    // This closure does not keep the services alive by itself; if they are gone when a rendezvous
    // is wanted, it returns null.
    std::weak_ptr<SyncEngineServices> weakServices = services;
    in.makeRendezvous = [weakServices, rendezvousOptions]() -> std::unique_ptr<link::Rendezvous> {
        std::shared_ptr<SyncEngineServices> held = weakServices.lock();
        return held ? held->makeRendezvous(rendezvousOptions) : nullptr;
    };
    in.gateway = services->gateway();
    in.proximity = services->proximity();
    in.connectivity = services->connectivity();
    in.revocations = [membership] { return membership->effectiveRevocations(); };
    in.onSynced = std::move(hooks.onSynced);
    in.onStatus = std::move(hooks.onStatus);
    in.onPeerStatus = std::move(hooks.onPeerStatus);
    in.onMediaProgress = std::move(hooks.onMediaProgress);
    in.timers = options.timers ? options.timers : std::make_shared<QtTimers>();
    in.nowMs = options.nowMs ? options.nowMs : wallClockOf(systemClock());
    // Runs after the defaults for timers and clock are filled in, so it sees the final inputs, and
    // before they are moved into the engine, after which changes would have no effect.
    if (options.adjustEngine) options.adjustEngine(in);

    BuiltSyncEngine built;
    // Has to live as long as the session parts are in use, because the repository, device sync,
    // media and files they refer to are owned here.
    built.keep = std::make_shared<SyncEngineKeep>(SyncEngineKeep{
        .services = services,
        .identity = identity,
        .database = database,
        .files = files,
        .media = media,
        .membership = membership,
        .deviceSync = deviceSync,
        .repository = repository,
        .sessionParts = parts,
    });
    built.engine = std::make_unique<AutoSyncService>(std::move(in));
    co_return std::move(built);
}

}  // namespace

SyncEngineFactory makeSyncEngineFactory(std::shared_ptr<SyncEngineServices> services,
                                        SyncEngineAssemblyOptions options) {
    // The factory can be called repeatedly: the services and options are copied into each call,
    // and only that call's hooks are moved. The coroutine takes all three by value, so it does not
    // depend on this lambda outliving it.
    return [services = std::move(services), options = std::move(options)](SyncEngineHooks hooks) {
        return assemble(services, options, std::move(hooks));
    };
}

}  // namespace ostrel
