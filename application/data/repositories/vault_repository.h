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

#include <QFuture>
#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include "application/data/database/ostrel_database.h"
#include "application/data/database/vault_dao.h"
#include "application/data/history/item_history.h"
#include "application/data/media/media_key_rewrapper.h"
#include "application/data/profiles/cred_registry.h"
#include "application/data/profiles/profile.h"
#include "application/data/repositories/account_node_ids.h"
#include "application/data/repositories/credential_conflict.h"
#include "application/data/repositories/decoy_content.h"
#include "application/data/repositories/duress_codes.h"
#include "application/data/repositories/open_node.h"
#include "application/data/repositories/profile_view.h"
#include "application/data/repositories/profile_credentials.h"
#include "application/data/repositories/remove_outcome.h"
#include "application/data/repositories/repository_clock.h"
#include "application/data/repositories/session_closed.h"
#include "application/data/repositories/session_read_model.h"
#include "application/data/repositories/stored_tree_index.h"
#include "application/data/repositories/tree_reader.h"
#include "application/data/repositories/tree_writer.h"
#include "application/data/repositories/vault_archive.h"
#include "application/data/repositories/vault_credentials.h"
#include "application/data/repositories/vault_merge.h"
#include "application/data/repositories/vault_profiles.h"
#include "application/data/repositories/vault_registries.h"
#include "application/data/repositories/vault_state_error.h"
#include "application/data/sync/hlc.h"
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
// The clock, its change hook and the transactions that carry it are RepositoryClock's; what
// a session has opened is its read model's (SessionReadModel); the attachments' key
// wrapping is the media subsystem's (MediaKeyRewrapper).
//
// The repository is a facade over units by responsibility, each given only the shared
// state it needs (the DAO, the clock, the tree reads behind TreeReader, the units it builds
// on): the registries (VaultRegistries), tree writes and item history (TreeWriter),
// credentials and unlock methods (VaultCredentials), codes for coercion (DuressCodes),
// profiles and item access (VaultProfiles), archive and deletion (VaultArchive), merging
// synced nodes and its repairs (VaultMerge). The facade keeps every name its callers use
// and hands each call on; a caller may also take a unit directly. The tree reads and the
// read model are still its own.
//
// Threads: the repository lives on the application's event loop and takes no lock. Work
// that derives a key from a typed secret (Argon2id) runs on a worker thread over owned
// copies and returns a QCoro::Task. Opening many grants and nodes (a view, a merge) runs
// on the worker pool over owned copies, either waited for in place or, for the Task
// forms (loadProfileView, mergeNodesAsync), awaited while the loop goes on: read on the
// loop in one statement, compute on the pool, write on the loop in one transaction.
// Sealing happens before a transaction opens; a write of several rows is one transaction.
class VaultRepository : private TreeReader, private VaultMerge::Sessions {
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
    static constexpr const char* kTopLevel = "Top level";
    // Entries an item's own history keeps.
    static constexpr std::size_t kHistoryCap = item_history::kCap;

    static std::int64_t systemNow();

    VaultRepository(crypto::VaultCrypto& crypto, VaultDao dao, OstrelDatabase& db, WallClock wallClock = systemNow);
    VaultRepository(const VaultRepository&) = delete;
    VaultRepository& operator=(const VaultRepository&) = delete;

    // Who moves attachments' file keys to a node's new key. Until the media subsystem sets
    // its own, the repository works on the media table of its database directly. The
    // rewrapper must outlive the repository.
    void setMediaKeyRewrapper(MediaKeyRewrapper& rewrapper) {
        m_profiles.setMediaKeyRewrapper(rewrapper);
        m_merge.setMediaKeyRewrapper(rewrapper);
    }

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

    // ---- The session's read model ----
    //
    // What a session has opened (grants, node payloads) is kept between operations in a
    // read model per credential, so that reads after the first open only what changed
    // since; every query over the tree (views, paths, placements, archive, registries)
    // works on it. Whoever ends a session calls closeSession before destroying it.

    // Brings the session's read model up to date: the rows are read on the event loop a
    // page at a time (the loop runs between pages), what is new is opened on the worker
    // pool over owned copies, and the result is taken in on the loop. SessionClosed when
    // the session closes meanwhile. The session must outlive the await.
    // With deferUnshown, nodes below another node that are not folders are left unopened
    // (their grants are opened, so they are placed); the next refresh opens only them.
    QCoro::Task<void> refreshReadModel(const crypto::VaultSession& session, bool deferUnshown = false);
    // The session's view (as buildProfileView), loaded without holding the event loop:
    // the refresh above, then the view assembled on the worker pool.
    QCoro::Task<ProfileView> loadProfileView(const crypto::VaultSession& session);
    // The first view after an unlock, sooner: folders and top-level nodes opened, every
    // other node placed in its folder's children list but not in the view. Call
    // refreshReadModel afterwards to open the rest.
    QCoro::Task<ProfileView> loadFirstView(const crypto::VaultSession& session);
    // Nothing has been opened for the session yet (or everything was dropped when it was
    // closed): its next view opens every grant, the first view after an unlock.
    bool readModelCold(const crypto::VaultSession& session) const;
    // Stops every job over the session's read model, waits for them, then destroys every
    // key the model holds. Call before the session's own keys are destroyed.
    void closeSession(const crypto::VaultSession& session);

    // ---- Reading the tree ----

    // The credential's top-level nodes that the browser shows.
    std::vector<OpenNode> roots(const crypto::VaultSession& session) override;
    // The child opened through the credential's content grant, or none.
    std::optional<OpenNode> openChild(const crypto::ChildRef& ref, const crypto::VaultSession& session) override;
    ProfileView buildProfileView(const crypto::VaultSession& session);
    // The master's view of the items a profile holds grants on, placed by the master's
    // own grants. Empty for a session that is not a master's.
    ProfileView masterViewOfProfile(const std::string& profileId, const crypto::VaultSession& session);

    struct AncestorFolder {
        std::string id;
        std::string name;
        bool operator==(const AncestorFolder&) const = default;
    };
    // The folders above a node, nearest first; empty for a top-level node.
    std::vector<AncestorFolder> ancestorFolders(const std::string& nodeId, const crypto::VaultSession& session);

    struct Placements {
        std::string secretId;
        // One folder path per folder that lists the secret ("Top level" or "A / B").
        std::vector<std::string> paths;
        bool operator==(const Placements&) const = default;
    };
    // For each given secret that is listed somewhere, in the order first met.
    std::vector<Placements> linkedPlacements(const std::set<std::string>& secretIds,
                                             const crypto::VaultSession& session);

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
    void deleteChild(const crypto::ChildRef& child, const OpenNode& folder, const crypto::VaultSession& session) {
        m_archive.deleteChild(child, folder, session);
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
    friend class VaultRepositoryTestAccess;

    using Json = nlohmann::ordered_json;

    // Clock (for the merge and the reads, which still live here).
    std::int64_t order() { return m_stamps.order(); }
    // Every write of the repository: the body runs in one transaction together with the
    // pending clock value, so stamps and the data that carries them commit together.
    void commit(const std::function<void()>& body) { m_stamps.commit(body); }
    std::int64_t wallNow() const { return m_stamps.wallNow(); }

    // Creation and authority.
    crypto::AsymmetricKeyPair deriveAuthority(const crypto::VaultSession& session);
    static bool bytesEqual(ByteView a, ByteView b);

    // Reading.
    std::optional<crypto::SecureBytes> keyForNode(const std::string& nodeId,
                                                  const crypto::VaultSession& session) override;
    // The node key a grant of the session's own carries (what the read model opened of
    // this very row, else opened now); none for a structural grant or one that fails.
    std::optional<crypto::SecureBytes> keyOfGrant(const crypto::GrantRecord& grant,
                                                  const crypto::VaultSession& session);
    std::optional<OpenNode> openOwnNode(const std::string& nodeId, const crypto::VaultSession& session) override;
    std::optional<OpenNode> openRootNode(const std::string& nodeId, const crypto::VaultSession& session) override;
    std::optional<OpenNode> openThroughGrant(const crypto::GrantRecord& grant, const crypto::VaultSession& session,
                                             bool topLevelOnly);
    std::vector<OpenNode> openGranted(const crypto::VaultSession& session) override;
    std::optional<OpenNode> openGrantedNode(const std::string& nodeId, const crypto::VaultSession& session) override;
    std::optional<OpenNode> masterKeyringNode(const crypto::VaultSession& session) override;
    std::map<std::string, crypto::IdentityPayload> keyringIdentities(const crypto::VaultSession& session);
    std::optional<crypto::Identity> identityById(const std::string& id) override;
    bool keyOpens(const crypto::NodeRecord& record, const crypto::SecureBytes& key);
    std::map<std::string, crypto::SecureBytes> collectNodeKeys(const crypto::VaultSession& session);
    std::optional<std::pair<OpenNode, crypto::ChildRef>> locate(const std::string& nodeId,
                                                                const crypto::VaultSession& session) override;
    std::vector<OpenNode> pathTo(const std::string& nodeId, const crypto::VaultSession& session) override;
    // The walk behind locate and pathTo: the path to the first folder listing the id, and
    // the reference found there.
    std::optional<std::pair<std::vector<OpenNode>, crypto::ChildRef>> findListing(
        const std::string& nodeId, const crypto::VaultSession& session);
    void collectReachable(OpenNode node, std::vector<OpenNode>& collected, std::set<std::string>& seen,
                          const crypto::VaultSession& session) override;
    static ProfileView viewOfEntries(const std::vector<OpenedGrantPtr>& entries, bool contentOnly,
                                     const std::set<std::string>* only, const std::atomic<bool>* cancel);
    static std::vector<OpenNode> rootsOf(const std::vector<OpenedGrantPtr>& entries);
    // The view of the model as it stands, assembled on the worker pool.
    QCoro::Task<ProfileView> assembleLoadedView(const crypto::VaultSession& session);
    // The readable top-level nodes, as roots lists them.
    static std::vector<const OpenedGrant*> rootEntries(const SessionReadModel& model);
    std::vector<const OpenedGrant*> readableRoots(const SessionReadModel& model) override { return rootEntries(model); }
    // The read model of the session, refreshed in place when the database changed since.
    const SessionReadModel& readModel(const crypto::VaultSession& session) override;
    // Where each node sits in the stored children lists the session reads, rebuilt when
    // the read model changed since it was built.
    const StoredTreeIndex& treeIndex(const crypto::VaultSession& session) override;
    std::vector<const OpenedGrant*> reachedNodes(const crypto::VaultSession& session) override;
    // What the read model opened of this very grant row, or nullptr.
    const OpenedGrant* heldGrant(const crypto::VaultSession& session, const crypto::GrantRecord& grant) const;
    // The payload the model opened from this very node row, or nullptr.
    static const crypto::NodePayload* heldPayload(const OpenedGrant* held, const crypto::NodeRecord& row);
    // The node through the credential's own content grant (by its primary key); a key that
    // does not open the row throws when asked to, else gives none.
    std::optional<OpenNode> openWithKey(const std::string& nodeId, const crypto::VaultSession& session,
                                        bool throwOnFailure);

    // What the merge reads of the sessions' state (VaultMerge::Sessions).
    const SessionReadModel* heldModel(const crypto::VaultSession& session) override;
    QCoro::Task<void> refreshModel(const crypto::VaultSession& session) override;
    std::shared_ptr<std::atomic<bool>> cancelFlag(const crypto::VaultSession& session) override;
    void lease(const crypto::VaultSession& session, const QFuture<void>& job) override;
    std::optional<crypto::SecureBytes> sessionKeyOfGrant(const crypto::GrantRecord& grant,
                                                         const crypto::VaultSession& session) override;
    std::map<std::string, crypto::IdentityPayload> masterKeyring(const crypto::VaultSession& session) override;

    // A credential's read model and the jobs running over it (their leases).
    struct SessionReads {
        explicit SessionReads(std::string credentialId) : model(std::move(credentialId)) {}
        SessionReadModel model;
        std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);
        std::vector<QFuture<void>> jobs;
        // Built over the model on demand; valid while the model's version is its own.
        std::unique_ptr<StoredTreeIndex> treeIndex;

        template <typename T>
        void lease(const QFuture<T>& job) {
            std::erase_if(jobs, [](const QFuture<void>& held) { return held.isFinished(); });
            jobs.push_back(QFuture<void>(job));
        }
        void joinAll();
    };
    SessionReads& readsFor(const crypto::VaultSession& session);

    crypto::VaultCrypto& m_crypto;
    VaultDao m_dao;
    OstrelDatabase& m_db;
    RepositoryClock m_stamps;
    std::unordered_map<std::string, std::shared_ptr<SessionReads>> m_reads;
    DatabaseMediaKeyRewrapper m_databaseMediaKeys;
    VaultRegistries m_registries;
    TreeWriter m_writes;
    VaultCredentials m_credentials;
    DuressCodes m_duress;
    VaultProfiles m_profiles;
    VaultArchive m_archive;
    VaultMerge m_merge;
};

}  // namespace ostrel
