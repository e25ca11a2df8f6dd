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
#include "application/data/repositories/account_node_ids.h"
#include "application/data/repositories/credential_conflict.h"
#include "application/data/repositories/decoy_content.h"
#include "application/data/repositories/duress_codes.h"
#include "application/data/repositories/open_node.h"
#include "application/data/repositories/profile_credentials.h"
#include "application/data/repositories/profile_view.h"
#include "application/data/repositories/remove_outcome.h"
#include "application/data/repositories/repository_clock.h"
#include "application/data/repositories/tree_writer.h"
#include "application/data/repositories/vault_archive.h"
#include "application/data/repositories/vault_credentials.h"
#include "application/data/repositories/vault_merge.h"
#include "application/data/repositories/vault_profiles.h"
#include "application/data/repositories/vault_reads.h"
#include "application/data/repositories/vault_registries.h"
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
// The repository is a facade over units by responsibility, each given only the shared
// state it needs (the DAO, the clock, the tree reads behind TreeReader, the units it builds
// on): the tree reads and each session's read model (VaultReads), the registries
// (VaultRegistries), tree writes and item history (TreeWriter), credentials and unlock
// methods (VaultCredentials), codes for coercion (DuressCodes), profiles and item access
// (VaultProfiles), archive and deletion (VaultArchive), merging synced nodes and its
// repairs (VaultMerge). The facade keeps every name its callers use and hands each call
// on; a caller may also take a unit directly.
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
    static constexpr const char* kAuthorityPqId = account_node_ids::kAuthorityPq;
    static constexpr const char* kKeyringId = account_node_ids::kKeyring;
    // Settings rows owned here.
    static constexpr const char* kClockSetting = RepositoryClock::kSetting;
    static constexpr const char* kRevokedSetting = "sync.device_revoked";
    // Names the vault is made with.
    static constexpr const char* kMasterProfileName = "Master";
    static constexpr const char* kMasterProfileIcon = "shield";
    static constexpr const char* kMasterMethodLabel = "Master password";
    static constexpr const char* kTopLevel = VaultReads::kTopLevel;
    // Entries an item's own history keeps.
    static constexpr std::size_t kHistoryCap = item_history::kCap;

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

    // The change hook: called (synchronously, without arguments) once a change is stored,
    // after the transaction that stored it.
    // setOnChange returns a token; clearOnChange with that token removes the hook only
    // while it is still the installed one.
    std::uint64_t setOnChange(ChangeHook hook) { return m_stamps.setOnChange(std::move(hook)); }
    void clearOnChange(std::uint64_t token) { m_stamps.clearOnChange(token); }
    bool hasOnChange() const { return m_stamps.hasOnChange(); }

    // ---- The units behind the facade ----

    VaultReads& reads() { return m_vaultReads; }
    VaultRegistries& registries() { return m_registries; }
    TreeWriter& treeWriter() { return m_writes; }
    VaultCredentials& credentials() { return m_credentials; }
    DuressCodes& duressCodes() { return m_duress; }
    VaultProfiles& profileAccess() { return m_profiles; }
    VaultArchive& archive() { return m_archive; }
    VaultMerge& merge() { return m_merge; }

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

    // ---- Creation, unlock and account authority ----

    // Writes a new vault (master credential, "All secrets", profiles registry, the
    // master's credential registry, keyring, authority grant) in one transaction and
    // returns the open master session. The caller guarantees that no vault is stored.
    QCoro::Task<crypto::VaultSession> createVault(std::string masterPassword);
    // Derives the key once and tries every stored method. Without a vault: UnlockFailure
    // at once, without key derivation. The secret is copied before the call returns.
    QCoro::Task<crypto::UnlockOutcome> unlock(const crypto::UnlockSecret& secret);
    // The account's Ed25519 signing key, owned by the caller; none when the header has no
    // authority key or the session cannot reach it.
    std::optional<crypto::AsymmetricKeyPair> accountAuthority(const crypto::VaultSession& session);
    std::optional<crypto::SignatureKeyPair> accountAuthorityPq(const crypto::VaultSession& session);
    // Gives a vault made before the authority existed its derived authority public key.
    // True only when it has just done so.
    bool ensureAuthority(const crypto::VaultSession& session);

    // ---- The session's read model and the tree (VaultReads) ----
    //
    // What a session has opened is kept between operations in a read model per credential;
    // whoever ends a session calls closeSession before destroying it.

    QCoro::Task<void> refreshReadModel(const crypto::VaultSession& session, bool deferUnshown = false) {
        return m_vaultReads.refreshReadModel(session, deferUnshown);
    }
    void setReadTurn(std::chrono::nanoseconds turn) { m_vaultReads.setReadTurn(turn); }
    QCoro::Task<ProfileView> loadProfileView(const crypto::VaultSession& session) {
        return m_vaultReads.loadProfileView(session);
    }
    QCoro::Task<ProfileView> loadFirstView(const crypto::VaultSession& session) {
        return m_vaultReads.loadFirstView(session);
    }
    bool readModelCold(const crypto::VaultSession& session) const { return m_vaultReads.readModelCold(session); }
    void closeSession(const crypto::VaultSession& session) { m_vaultReads.closeSession(session); }

    std::vector<OpenNode> roots(const crypto::VaultSession& session) { return m_vaultReads.roots(session); }
    std::optional<OpenNode> openChild(const crypto::ChildRef& ref, const crypto::VaultSession& session) {
        return m_vaultReads.openChild(ref, session);
    }
    ProfileView buildProfileView(const crypto::VaultSession& session) { return m_vaultReads.buildProfileView(session); }
    ProfileView masterViewOfProfile(const std::string& profileId, const crypto::VaultSession& session) {
        return m_vaultReads.masterViewOfProfile(profileId, session);
    }
    using AncestorFolder = VaultReads::AncestorFolder;
    std::vector<AncestorFolder> ancestorFolders(const std::string& nodeId, const crypto::VaultSession& session) {
        return m_vaultReads.ancestorFolders(nodeId, session);
    }
    using Placements = VaultReads::Placements;
    std::vector<Placements> linkedPlacements(const std::set<std::string>& secretIds,
                                             const crypto::VaultSession& session) {
        return m_vaultReads.linkedPlacements(secretIds, session);
    }

    // ---- Tree writes (TreeWriter) ----

    using CreateOptions = TreeWriter::CreateOptions;
    using UpdateOptions = TreeWriter::UpdateOptions;
    OpenNode createChild(const std::string& name, const OpenNode& parent, const crypto::VaultSession& session,
                         crypto::NodeType type, const CreateOptions& options = {}) {
        return m_writes.createChild(name, parent, session, type, options);
    }
    OpenNode createLoose(const std::optional<domain::HistoryStamp>& by, const std::optional<std::string>& description,
                         const std::vector<domain::SecretField>& fields, const std::string& name,
                         const crypto::VaultSession& session, crypto::NodeType type) {
        return m_writes.createLoose(by, description, fields, name, session, type);
    }
    OpenNode createForProfile(const std::optional<domain::HistoryStamp>& by,
                              const std::optional<std::string>& description,
                              const std::vector<domain::SecretField>& fields, const std::string& icon,
                              const std::string& name, const std::string& parentId,
                              const crypto::VaultSession& session, crypto::NodeType type) {
        return m_writes.createForProfile(by, description, fields, icon, name, parentId, session, type);
    }
    std::optional<OpenNode> liveChildByName(const std::string& name, const OpenNode& folder,
                                            const crypto::VaultSession& session, crypto::NodeType type) {
        return m_writes.liveChildByName(name, folder, session, type);
    }
    OpenNode updateNode(const std::vector<domain::SecretField>& fields, const OpenNode& node,
                        const UpdateOptions& options = {}) {
        return m_writes.updateNode(fields, node, options);
    }
    void renameChild(const OpenNode& node, const std::string& newName, const OpenNode& parent,
                     const std::optional<std::string>& icon = std::nullopt) {
        m_writes.renameChild(node, newName, parent, icon);
    }
    void reparent(const crypto::VaultSession& session, const std::string& newParentId, const std::string& nodeId,
                  std::optional<std::int64_t> order = std::nullopt) {
        m_writes.reparent(session, newParentId, nodeId, order);
    }
    OpenNode reorderChildren(const std::vector<std::string>& childIds, const OpenNode& folder) {
        return m_writes.reorderChildren(childIds, folder);
    }
    void shareIntoFolder(const std::string& nodeId, const std::string& folderId, const crypto::VaultSession& session,
                         const std::string& profileId) {
        m_writes.shareIntoFolder(nodeId, folderId, session, profileId);
    }
    void shareNodes(const std::vector<std::string>& nodeIds, const crypto::VaultSession& session,
                    const std::string& profileId,
                    const std::optional<std::set<std::string>>& includeFolders = std::nullopt) {
        m_writes.shareNodes(nodeIds, session, profileId, includeFolders);
    }
    OpenNode appendHistory(const domain::HistoryEntry& entry, const OpenNode& node) {
        return m_writes.appendHistory(entry, node);
    }

    // ---- Profiles (VaultRegistries) ----

    // The profiles visible to the session: every listed profile whose identity still
    // exists for a master, the session's own profile otherwise.
    std::vector<Profile> profiles(const crypto::VaultSession& session) { return m_registries.profiles(session); }

    // ---- Merging synced nodes (VaultMerge) ----

    using MergeResult = VaultMerge::MergeResult;
    using PreparedMerge = VaultMerge::PreparedMerge;
    using ComputedMerge = VaultMerge::ComputedMerge;
    MergeResult mergeNodes(const crypto::VaultSession& session, const std::vector<crypto::NodeRecord>& incoming,
                           const std::vector<crypto::GrantRecord>& incomingGrants) {
        return m_merge.mergeNodes(session, incoming, incomingGrants);
    }
    QCoro::Task<MergeResult> mergeNodesAsync(const crypto::VaultSession& session,
                                             std::vector<crypto::NodeRecord> incoming,
                                             std::vector<crypto::GrantRecord> incomingGrants) {
        return m_merge.mergeNodesAsync(session, std::move(incoming), std::move(incomingGrants));
    }
    PreparedMerge prepareMerge(const crypto::VaultSession& session, const std::vector<crypto::NodeRecord>& incoming,
                               const std::vector<crypto::GrantRecord>& incomingGrants) {
        return m_merge.prepareMerge(session, incoming, incomingGrants);
    }
    static ComputedMerge computeMerge(crypto::VaultCrypto& crypto, PreparedMerge& prepared,
                                      const std::atomic<bool>* cancel) {
        return VaultMerge::computeMerge(crypto, prepared, cancel);
    }
    MergeResult applyMerge(const crypto::VaultSession& session, PreparedMerge& prepared, ComputedMerge& computed) {
        return m_merge.applyMerge(session, prepared, computed);
    }
    // The number of node rows the merge itself wrote.
    int mergeIncomingNodes(const crypto::VaultSession& session, const std::vector<crypto::NodeRecord>& incoming,
                           const std::vector<crypto::GrantRecord>& incomingGrants) {
        return m_merge.mergeNodes(session, incoming, incomingGrants).written;
    }
    int resolveGrantConflicts(const crypto::VaultSession& session,
                              const std::vector<crypto::GrantRecord>& incomingGrants) {
        return m_merge.resolveGrantConflicts(session, incomingGrants);
    }
    int repairMasterGrantsFromProfile(const crypto::VaultSession& session) {
        return m_merge.repairMasterGrantsFromProfile(session);
    }
    int purgeLocallyUnopenable(const crypto::VaultSession& session) { return m_merge.purgeLocallyUnopenable(session); }

    // ---- Archive and deletion (VaultArchive) ----

    using ArchivedEntry = VaultArchive::ArchivedEntry;
    OpenNode archiveRootNode(const std::optional<domain::HistoryStamp>& by, const OpenNode& node) {
        return m_archive.archiveRootNode(by, node);
    }
    void archiveSingle(const std::string& nodeId, const crypto::VaultSession& session) {
        m_archive.archiveSingle(nodeId, session);
    }
    std::vector<ArchivedEntry> listArchived(const crypto::VaultSession& session) {
        return m_archive.listArchived(session);
    }
    void restoreArchived(const crypto::VaultSession& session, const std::string& nodeId,
                         const std::optional<domain::HistoryStamp>& by) {
        m_archive.restoreArchived(session, nodeId, by);
    }
    void permanentlyDeleteArchived(const crypto::VaultSession& session, const std::string& nodeId) {
        m_archive.permanentlyDeleteArchived(session, nodeId);
    }
    QCoro::Task<void> permanentlyDeleteArchivedAsync(const crypto::VaultSession& session, std::string nodeId) {
        return m_archive.permanentlyDeleteArchivedAsync(session, std::move(nodeId));
    }
    void deleteChild(const crypto::ChildRef& child, const OpenNode& folder, const crypto::VaultSession& session) {
        m_archive.deleteChild(child, folder, session);
    }
    QCoro::Task<void> archiveEverywhereAsync(const crypto::VaultSession& session, std::vector<std::string> nodeIds,
                                             bool withSubtrees) {
        return m_archive.archiveEverywhereAsync(session, std::move(nodeIds), withSubtrees);
    }
    void deleteScoped(bool everywhere, const std::string& nodeId, const crypto::VaultSession& session,
                      const std::set<std::string>& fromProfiles = {}) {
        m_archive.deleteScoped(everywhere, nodeId, session, fromProfiles);
    }

    // ---- Profiles and item access (VaultProfiles) ----

    using SharedItem = VaultProfiles::SharedItem;
    QCoro::Task<Profile> createProfile(const crypto::VaultSession& session, std::string name, std::string iconId,
                                       std::string colorId, std::string password) {
        return m_profiles.createProfile(session, std::move(name), std::move(iconId), std::move(colorId),
                                        std::move(password));
    }
    void editProfile(const crypto::VaultSession& session, const std::string& profileId, const std::string& name,
                     const std::string& iconId, const std::string& colorId) {
        m_profiles.editProfile(session, profileId, name, iconId, colorId);
    }
    void removeProfile(const std::string& profileId, const crypto::VaultSession& session) {
        m_profiles.removeProfile(profileId, session);
    }
    void revokeCredential(const crypto::VaultSession& session, const std::string& credentialId) {
        m_profiles.revokeCredential(session, credentialId);
    }
    void revokeNodeFromProfile(const std::string& nodeId, const crypto::VaultSession& session,
                               const std::string& profileId) {
        m_profiles.revokeNodeFromProfile(nodeId, session, profileId);
    }
    void profileDelete(const std::string& nodeId, const crypto::VaultSession& session) {
        m_profiles.profileDelete(nodeId, session);
    }
    std::vector<Profile> profilesWithAccessTo(const std::string& nodeId, const crypto::VaultSession& session) {
        return m_profiles.profilesWithAccessTo(nodeId, session);
    }
    std::vector<std::vector<Profile>> profilesWithAccessTo(const std::vector<std::string>& nodeIds,
                                                           const crypto::VaultSession& session) {
        return m_profiles.profilesWithAccessTo(nodeIds, session);
    }
    std::vector<std::pair<std::string, std::vector<std::string>>> profilesByNode(
        const std::vector<std::string>& nodeIds, const crypto::VaultSession& session) {
        return m_profiles.profilesByNode(nodeIds, session);
    }
    std::vector<SharedItem> sharedItemsFor(const crypto::VaultSession& session, const std::string& profileId) {
        return m_profiles.sharedItemsFor(session, profileId);
    }

    // ---- Credentials and unlock methods (VaultCredentials) ----

    using NodeKeys = VaultCredentials::NodeKeys;
    QCoro::Task<crypto::BuiltIdentity> addCredential(const NodeKeys& nodeKeys, std::string label,
                                                     crypto::MethodKind kind, crypto::IdentityRole role,
                                                     crypto::PasswordSecret secret, std::string icon = "",
                                                     bool isMaster = false) {
        return m_credentials.addCredential(nodeKeys, std::move(label), kind, role, std::move(secret),
                                           std::move(icon), isMaster);
    }
    QCoro::Task<crypto::UnlockMethod> addMasterCredential(crypto::MethodKind kind, std::string label,
                                                          crypto::PasswordSecret secret,
                                                          const crypto::VaultSession& session, std::string form = "") {
        return m_credentials.addMasterCredential(kind, std::move(label), std::move(secret), session, std::move(form));
    }
    QCoro::Task<crypto::UnlockMethod> addUnlockMethod(std::string form, crypto::MethodKind kind, std::string label,
                                                      crypto::PasswordSecret secret,
                                                      const crypto::VaultSession& session) {
        return m_credentials.addUnlockMethod(std::move(form), kind, std::move(label), std::move(secret), session);
    }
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
    std::vector<ProfileCredentials> credentialMethods(const crypto::VaultSession& session) {
        return m_credentials.credentialMethods(session);
    }
    QCoro::Task<std::optional<CredentialConflict>> passwordConflict(std::string candidate,
                                                                    const crypto::VaultSession& session) {
        return m_credentials.passwordConflict(std::move(candidate), session);
    }
    QCoro::Task<RemoveOutcome> removeMethodByValue(bool duress, std::string form, const crypto::VaultSession& session,
                                                   Profile profile, std::string code) {
        return m_credentials.removeMethodByValue(duress, std::move(form), session, std::move(profile),
                                                 std::move(code));
    }
    void removeMethod(const std::string& methodId, const crypto::VaultSession& session) {
        m_credentials.removeMethod(methodId, session);
    }
    void deleteCredentialRow(const std::string& methodId) { m_credentials.deleteCredentialRow(methodId); }

    // ---- Codes for coercion (DuressCodes) ----

    QCoro::Task<crypto::UnlockMethod> addDeleteAllCredential(std::string form, std::string label,
                                                             crypto::PasswordSecret secret,
                                                             const crypto::VaultSession& session) {
        return m_duress.addDeleteAllCredential(std::move(form), std::move(label), std::move(secret), session);
    }
    QCoro::Task<crypto::UnlockMethod> addDecoyCredential(const crypto::VaultSession& session, DecoyContent content,
                                                         std::string form, std::string label,
                                                         crypto::PasswordSecret secret) {
        return m_duress.addDecoyCredential(session, std::move(content), std::move(form), std::move(label),
                                           std::move(secret));
    }
    void scopedDelete(const crypto::VaultSession& session) { m_duress.scopedDelete(session); }
    std::size_t addGrantChaff() { return m_duress.addGrantChaff(); }

    // Forgets which registries each credential reaches. Nobody needs to call it: every
    // writer of identities, methods and grants advances the database's access generation,
    // which the registries are checked against.
    void invalidateRegistryCache() { m_registries.invalidate(); }

private:
    VaultRepository(crypto::VaultCrypto& crypto, VaultDao dao, OstrelDatabase& db, MediaKeyRewrapper* mediaKeys,
                    WallClock wallClock);
    crypto::AsymmetricKeyPair deriveAuthority(const crypto::VaultSession& session);

    crypto::VaultCrypto& m_crypto;
    VaultDao m_dao;
    OstrelDatabase& m_db;
    RepositoryClock m_stamps;
    // Set when no media key rewrapper is handed in.
    std::unique_ptr<MediaKeyRewrapper> m_ownMediaKeys;
    MediaKeyRewrapper& m_mediaKeys;
    VaultReads m_vaultReads;
    VaultRegistries m_registries;
    TreeWriter m_writes;
    VaultCredentials m_credentials;
    DuressCodes m_duress;
    VaultProfiles m_profiles;
    VaultArchive m_archive;
    VaultMerge m_merge;
};

}  // namespace ostrel
