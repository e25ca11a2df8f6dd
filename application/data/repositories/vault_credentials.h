#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <qcoro/qcorotask.h>

#include "application/data/database/vault_dao.h"
#include "application/data/profiles/cred_registry.h"
#include "application/data/profiles/profile.h"
#include "application/data/repositories/credential_conflict.h"
#include "application/data/repositories/open_node.h"
#include "application/data/repositories/profile_credentials.h"
#include "application/data/repositories/remove_outcome.h"
#include "application/data/repositories/repository_context.h"
#include "crypto/vault/identity.h"
#include "crypto/vault/identity_payload.h"
#include "crypto/vault/unlock_method.h"
#include "crypto/vault/unlock_secret.h"
#include "crypto/vault/vault_crypto.h"
#include "crypto/vault/vault_session.h"

namespace ostrel {

class RepositoryClock;
class TreeReader;
class VaultRegistries;

// Credentials and unlock methods: new credential identities with their grants, further
// methods for the session's own identity or (through the master keyring) another
// profile's, the methods listed per profile, the "is this code taken?" check and the
// removal of methods by id or by their typed code.
//
// Every operation that derives a key from a code (Argon2id) runs that step on a worker
// thread and returns a task; arguments passed by reference must outlive its await. Codes
// always come as PasswordSecret, also PINs and patterns. Without a vault the add
// operations fail with VaultStateError "no vault" before writing anything.
//
// Code checks by any session but a master's count against the unlock screen's own
// escalating lock-out (GuessLockout), so that no session can test guesses against every
// code of the vault at the speed of key derivation.
class VaultCredentials {
public:
    // Node id -> node key; the keys stay with whoever made the map.
    using NodeKeys = std::map<std::string, crypto::SecureBytes>;

    // Why a session that is not a master's may not act for another profile.
    static constexpr const char* kOnlyMaster = "only a master session manages other profiles";

    VaultCredentials(const RepositoryContext& context, TreeReader& reads, VaultRegistries& registries)
        : m_crypto(context.crypto),
          m_dao(context.dao),
          m_clock(context.clock),
          m_reads(reads),
          m_registries(registries) {}
    VaultCredentials(const VaultCredentials&) = delete;
    VaultCredentials& operator=(const VaultCredentials&) = delete;

    // ---- New credentials and methods ----

    // A new credential identity with one unlock method, holding a top-level content grant
    // on every node of the map. The caller destroys the returned session.
    QCoro::Task<crypto::BuiltIdentity> addCredential(const NodeKeys& nodeKeys, std::string label,
                                                     crypto::MethodKind kind, crypto::IdentityRole role,
                                                     crypto::PasswordSecret secret, std::string icon = "",
                                                     bool isMaster = false);
    // A further unlock method of the session's own identity, listed in its own registry.
    QCoro::Task<crypto::UnlockMethod> addMasterCredential(crypto::MethodKind kind, std::string label,
                                                          crypto::PasswordSecret secret,
                                                          const crypto::VaultSession& session, std::string form = "");
    QCoro::Task<crypto::UnlockMethod> addUnlockMethod(std::string form, crypto::MethodKind kind, std::string label,
                                                      crypto::PasswordSecret secret,
                                                      const crypto::VaultSession& session);
    // Master sessions only: a method for the target profile's identity (through the master
    // keyring). Delete-all codes for a profile are DuressCodes'.
    QCoro::Task<crypto::UnlockMethod> addMethodTo(std::string form, crypto::MethodKind kind, std::string label,
                                                  crypto::PasswordSecret secret, const crypto::VaultSession& session,
                                                  Profile target);
    // The registry gets the entry; the node's key is destroyed afterwards.
    void appendEntry(std::optional<OpenNode> registry, const CredEntry& entry);

    // ---- Listing and checking codes ----

    // The methods listed per visible profile whose row still exists.
    std::vector<ProfileCredentials> credentialMethods(const crypto::VaultSession& session);
    // Whether the candidate already opens some unlock method of the vault; the owning
    // profile is named only to a master session. Other sessions' wrong guesses count
    // against the unlock screen's escalating lock-out: while it runs, the check fails with
    // GuessLockedOut before deriving anything.
    QCoro::Task<std::optional<CredentialConflict>> passwordConflict(crypto::PasswordSecret candidate,
                                                                    const crypto::VaultSession& session);

    // ---- Removing methods ----

    // Removes the method of that profile, list (duress or ordinary) and input form that
    // the typed code opens. Counts wrong guesses of other sessions as passwordConflict.
    QCoro::Task<RemoveOutcome> removeMethodByValue(bool duress, std::string form, const crypto::VaultSession& session,
                                                   Profile profile, crypto::PasswordSecret code);
    // Deletes the method and its registry entry, and its identity once no method of it is
    // left (unless it is the session's own).
    void removeMethod(const std::string& methodId, const crypto::VaultSession& session);
    // Deletes the method row only; its registry entry stays (and drops out of the lists).
    void deleteCredentialRow(const std::string& methodId);

    // ---- The master keyring ----
    //
    // A registry node only master credentials hold, with the identity payload of every
    // profile, so that a master can act for them.

    // The profile's identity payload, owned by the caller; none without a keyring entry.
    std::optional<crypto::IdentityPayload> payloadFromKeyring(const crypto::VaultSession& session,
                                                              const std::string& profileId);
    void sealToMasterKeyring(const crypto::VaultSession& session, const crypto::BuiltIdentity& built);
    void removeFromMasterKeyring(const crypto::VaultSession& session, const std::string& identityId);

private:
    // Whether the session's code checks count as guesses against the lock-out.
    static bool guessesLimited(const crypto::VaultSession& session);
    struct MethodRef {
        std::string identityId;
        std::string methodId;
    };
    crypto::GrantMeta metaForNode(const std::string& nodeId, const crypto::SecureBytes& key);
    QCoro::Task<crypto::UnlockMethod> addMethod(std::string identityId, crypto::MethodKind kind,
                                                crypto::IdentityPayload payload, crypto::PasswordSecret secret);
    // The method the code opens (key derived on a worker thread), or none.
    QCoro::Task<std::optional<MethodRef>> identifyCode(crypto::PasswordSecret code);
    // Whether the method's identity belongs to the session's own profile.
    bool ownsIdentity(const crypto::VaultSession& session, const std::string& identityId);
    // Opens the keyring, lets change edit the decoded identities and, when it returns
    // true, re-stamps, re-seals and writes it; nothing without a keyring.
    void editKeyring(const crypto::VaultSession& session,
                     const std::function<bool(std::map<std::string, crypto::IdentityPayload>&)>& change);

    crypto::VaultCrypto& m_crypto;
    VaultDao& m_dao;
    RepositoryClock& m_clock;
    TreeReader& m_reads;
    VaultRegistries& m_registries;
};

}  // namespace ostrel
