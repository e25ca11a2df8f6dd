#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include "application/data/database/ostrel_database.h"
#include "application/data/database/vault_dao.h"
#include "application/data/history/item_history.h"
#include "application/data/media/media_key_rewrapper.h"
#include "application/data/merge/hlc.h"
#include "application/data/profiles/cred_registry.h"
#include "application/data/profiles/profile.h"
#include "application/data/repositories/account_authority.h"
#include "application/data/repositories/account_node_ids.h"
#include "application/data/repositories/credential_conflict.h"
#include "application/data/repositories/decoy_content.h"
#include "application/data/repositories/duress_codes.h"
#include "application/data/repositories/open_node.h"
#include "application/data/repositories/profile_credentials.h"
#include "application/data/repositories/profile_view.h"
#include "application/data/repositories/remove_outcome.h"
#include "application/data/repositories/repository_clock.h"
#include "application/data/repositories/repository_context.h"
#include "application/data/repositories/tree_writer.h"
#include "application/data/repositories/vault_archive.h"
#include "application/data/repositories/vault_credentials.h"
#include "application/data/repositories/vault_merge.h"
#include "application/data/repositories/vault_profiles.h"
#include "application/data/repositories/vault_reads.h"
#include "application/data/repositories/vault_registries.h"
#include "application/data/repositories/vault_repairs.h"
#include "application/data/repositories/vault_state_error.h"
#include "crypto/primitives/asymmetric_key_pair.h"
#include "crypto/primitives/signature_key_pair.h"
#include "crypto/vault/grant_meta.h"
#include "crypto/vault/grant_record.h"
#include "crypto/vault/identity.h"
#include "crypto/vault/identity_payload.h"
#include "crypto/vault/node_record.h"
#include "crypto/vault/unlock_method.h"
#include "crypto/vault/unlock_outcome.h"
#include "crypto/vault/unlock_secret.h"
#include "crypto/vault/vault_crypto.h"
#include "crypto/vault/vault_header.h"
#include "crypto/vault/vault_session.h"
#include "domain/entities/history_entry.h"
#include "domain/entities/history_stamp.h"
#include "domain/entities/secret_field.h"

namespace ostrel {

// The one service through which the application reads and changes the vault: a tree of
// individually sealed nodes, the grants that hand node keys to credential identities,
// the registries of profiles and credentials, and the account's authority key.
//
// Tree model. Every node is sealed under its own 32-byte key (deterministic nonce, so the
// same payload under the same key always gives the same bytes). A folder lists its
// children (name, type, icon and change stamp as shown there); a secret holds its fields
// and may be listed in several folders. A credential sees what it holds grants on: a
// content grant carries the node key, a structural grant only the metadata (parent,
// name, type, order) that places a folder on the path to an item shared with it. Views
// place nodes by grant metadata; walks (paths, placements) follow the stored children
// lists. Registry nodes (payload registry text present) and archived nodes never show.
//
// Two kinds of time: change stamps (node and child-link updatedAt, field "u", child
// tombstones) come from the hybrid logical clock; facts (creation, archive, history, grant
// updated_at) are wall-clock milliseconds.
//
// The clock, its change hook and the transactions that carry it are RepositoryClock's; the
// attachments' key wrapping is the media subsystem's (MediaKeyRewrapper, which the media
// repository provides).
//
// The repository owns the vault as a whole (creation, unlock, the clock and its change
// hook) and the units by responsibility, each built over one RepositoryContext (crypto,
// rows, database, clock, attachments' key wrapping) and the units it builds on: the tree
// reads and each session's read model (reads(): VaultReads), the registries
// (registries()), tree writes and item history (treeWriter()), credentials and unlock
// methods (credentials()), codes for coercion (duressCodes()), profiles and item access
// (profileAccess()), archive and deletion (archive()), merging synced nodes (merge()), the
// repairs where copies disagree or rows do not open (repairs()) and the account's signing
// keys (authority()). A caller reaches the
// unit it needs through its accessor.
//
// Threads: the repository lives on the application's event loop and takes no lock. Work
// that derives a key from a typed secret (Argon2id) runs on a worker thread over owned
// copies and returns a QCoro::Task. Opening many grants and nodes (a view, a merge) runs
// on the worker pool over owned copies, either waited for in place or, for the Task
// forms (loadProfileView, mergeNodesAsync, permanentlyDeleteArchivedAsync), awaited while
// the loop goes on: read on the loop in one statement, compute on the pool, write on the
// loop in one transaction.
// Sealing happens before a transaction opens; a write of several rows is one transaction.
class VaultRepository {
public:
    using WallClock = RepositoryClock::WallClock;
    using ChangeHook = RepositoryClock::ChangeHook;

    // Pseudo-node ids of the account.
    static constexpr const char* kAuthorityId = account_node_ids::kAuthority;
    static constexpr const char* kKeyringId = account_node_ids::kKeyring;
    // Settings rows owned here.
    static constexpr const char* kClockSetting = RepositoryClock::kSetting;
    static constexpr const char* kRevokedSetting = "sync.device_revoked";
    // The label of the method the vault is made with.
    static constexpr const char* kMasterMethodLabel = CredEntry::kMasterMethodLabel;

    static std::int64_t systemNow();

    // mediaKeys moves attachments' file keys to a node's new key (the media repository);
    // it must outlive the repository. Without one, the media repository's re-wrap over the
    // database's rows alone is used (MediaRepository::rowKeyRewrapper).
    VaultRepository(crypto::VaultCrypto& crypto, VaultDao dao, OstrelDatabase& db, MediaKeyRewrapper& mediaKeys,
                    WallClock wallClock = systemNow);
    VaultRepository(crypto::VaultCrypto& crypto, VaultDao dao, OstrelDatabase& db, WallClock wallClock = systemNow);
    VaultRepository(const VaultRepository&) = delete;
    VaultRepository& operator=(const VaultRepository&) = delete;

    // ---- Clock and change signalling ----

    // The next change stamp, written at once. The caller stores its data and then calls
    // changeStored, which runs the change hook.
    std::int64_t nextStamp();
    void changeStored() { m_stamps.changeStored(); }
    // The clock's last value, without advancing it.
    std::int64_t currentClock();
    // Raises the clock to a stamp a peer sent; a stamp leading the wall clock by more than
    // the clock's allowance counts as the largest one allowed.
    void observeClock(std::int64_t remote);
    // The clock itself: its agreement with the other devices' clocks.
    RepositoryClock& clock() { return m_stamps; }

    // The change hook: called (synchronously, without arguments) once a change is stored,
    // after the transaction that stored it.
    // setOnChange returns a token; clearOnChange with that token removes the hook only
    // while it is still the installed one.
    std::uint64_t setOnChange(ChangeHook hook) { return m_stamps.setOnChange(std::move(hook)); }
    void clearOnChange(std::uint64_t token) { m_stamps.clearOnChange(token); }
    bool hasOnChange() const { return m_stamps.hasOnChange(); }

    // ---- The units ----

    VaultReads& reads() { return m_vaultReads; }
    VaultRegistries& registries() { return m_registries; }
    TreeWriter& treeWriter() { return m_writes; }
    VaultCredentials& credentials() { return m_credentials; }
    DuressCodes& duressCodes() { return m_duress; }
    VaultProfiles& profileAccess() { return m_profiles; }
    VaultArchive& archive() { return m_archive; }
    VaultMerge& merge() { return m_merge; }
    VaultRepairs& repairs() { return m_repairs; }
    AccountAuthority& authority() { return m_authority; }

    // ---- The vault as a whole ----

    std::optional<crypto::VaultHeader> header();
    bool vaultExists();
    // A revocation notice that named this device is stored.
    bool isDeviceRevoked();
    void markDeviceRevoked(ByteView notice);
    // Deletes every row of every table. The in-memory clock keeps its value, so stamps
    // keep rising across a wipe and a new vault.
    void wipe();
    // Kept for the unlock flow, which calls it after a successful unlock.
    crypto::VaultSession& migrateAndRefresh(crypto::VaultSession& session) { return session; }

    // ---- Creation and unlock ----

    // Writes a new vault (master credential, "All secrets", profiles registry, the
    // master's credential registry, keyring, authority grant) in one transaction and
    // returns the open master session. The caller guarantees that no vault is stored.
    QCoro::Task<crypto::VaultSession> createVault(crypto::PasswordSecret masterPassword);
    // The same with a plain text, which is zeroed.
    QCoro::Task<crypto::VaultSession> createVault(std::string masterPassword);
    // Derives the key once and tries every stored method. Without a vault: UnlockFailure
    // at once, without key derivation. The secret is copied before the call returns.
    QCoro::Task<crypto::UnlockOutcome> unlock(const crypto::UnlockSecret& secret);

    // Master sessions only: a method for the target profile's identity, or with duress set
    // a delete-all code for that profile.
    QCoro::Task<crypto::UnlockMethod> addMethodTo(std::string form, crypto::MethodKind kind, std::string label,
                                                  crypto::PasswordSecret secret, const crypto::VaultSession& session,
                                                  Profile target, bool duress = false) {
        if (duress) {
            return m_duress.addDuressMethodTo(std::move(form), kind, std::move(label), std::move(secret), session,
                                              std::move(target));
        }
        return m_credentials.addMethodTo(std::move(form), kind, std::move(label), std::move(secret), session,
                                         std::move(target));
    }

    // The units' types under the names callers know them by.
    using AncestorFolder = VaultReads::AncestorFolder;
    using Placements = VaultReads::Placements;
    using CreateOptions = TreeWriter::CreateOptions;
    using UpdateOptions = TreeWriter::UpdateOptions;
    using MergeResult = VaultMerge::MergeResult;
    using PreparedMerge = VaultMerge::PreparedMerge;
    using ComputedMerge = VaultMerge::ComputedMerge;
    using ArchivedEntry = VaultArchive::ArchivedEntry;
    using SharedItem = VaultProfiles::SharedItem;
    using NodeKeys = VaultCredentials::NodeKeys;

private:
    VaultRepository(crypto::VaultCrypto& crypto, VaultDao dao, OstrelDatabase& db, MediaKeyRewrapper* mediaKeys,
                    WallClock wallClock);

    VaultDao m_dao;
    RepositoryClock m_stamps;
    // Set when no media key rewrapper is handed in.
    std::unique_ptr<MediaKeyRewrapper> m_ownMediaKeys;
    // What every unit works over; the references point at the members above and at what
    // the caller lends.
    RepositoryContext m_context;
    VaultReads m_vaultReads;
    VaultRegistries m_registries;
    TreeWriter m_writes;
    VaultCredentials m_credentials;
    DuressCodes m_duress;
    VaultProfiles m_profiles;
    VaultArchive m_archive;
    VaultRepairs m_repairs;
    VaultMerge m_merge;
    AccountAuthority m_authority;
};

}  // namespace ostrel
