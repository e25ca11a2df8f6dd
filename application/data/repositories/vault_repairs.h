#pragma once

#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "application/data/repositories/repository_context.h"
#include "crypto/primitives/secure_bytes.h"
#include "crypto/vault/grant_record.h"
#include "crypto/vault/identity_payload.h"
#include "crypto/vault/node_payload.h"
#include "crypto/vault/node_record.h"

namespace ostrel {

class TreeReader;
class TreeWriter;

namespace crypto {
class VaultSession;
}

// What sets the vault right where devices' copies disagree or a row does not open: grants
// that differ from a peer's, a node a peer sealed under another key, folders listed under
// two parents after a merge, master grants on what a profile holds, and rows no key of the
// master opens. The merge calls the first three as it writes; the vault browser calls the
// last two after loading the tree. None of them deletes what this device cannot read.
class VaultRepairs {
public:
    // Where the keys the master reaches through its keyring come from.
    class Keyrings {
    public:
        virtual ~Keyrings() = default;
        // The identities the master's keyring holds (empty for any other session); the caller
        // destroys them.
        virtual std::map<std::string, crypto::IdentityPayload> masterKeyring(const crypto::VaultSession& session) = 0;
    };
    // The keyring's identities, destroyed with this; read when first asked for.
    class Keyring {
    public:
        Keyring(Keyrings& keyrings, const crypto::VaultSession& session) : m_keyrings(keyrings), m_session(session) {}
        ~Keyring();
        Keyring(const Keyring&) = delete;
        Keyring& operator=(const Keyring&) = delete;
        const std::map<std::string, crypto::IdentityPayload>& identities();

    private:
        Keyrings& m_keyrings;
        const crypto::VaultSession& m_session;
        std::optional<std::map<std::string, crypto::IdentityPayload>> m_identities;
    };

    // A key found for a node a peer sealed under another key.
    struct ReKey {
        crypto::GrantRecord grant;
        crypto::SecureBytes key;
        // Both devices settle on one key: the peer's when its grant is newer than this
        // device's for the same credential (it re-keyed after this one last did); else this
        // device's stays, and the peer adopts it when it merges this version.
        bool adopt = false;
    };
    // A payload and key a merge is about to write, by node.
    using MergedFolders =
        std::unordered_map<std::string, std::pair<const crypto::NodePayload*, const crypto::SecureBytes*>>;

    VaultRepairs(const RepositoryContext& context, TreeReader& reads, Keyrings& keyrings, TreeWriter& writes)
        : m_crypto(context.crypto),
          m_dao(context.dao),
          m_clock(context.clock),
          m_reads(reads),
          m_keyrings(keyrings),
          m_writes(writes) {}
    VaultRepairs(const VaultRepairs&) = delete;
    VaultRepairs& operator=(const VaultRepairs&) = delete;

    // ---- Called by the merge ----

    // A key for a node only a profile holds, through the identities of the master's keyring;
    // one that opens the local row, when there is one.
    std::optional<crypto::SecureBytes> keyThroughKeyring(const std::string& nodeId, Keyring& keyring,
                                                         const crypto::NodeRecord* local);
    // The first incoming content grant on the node whose key this session reaches and
    // which opens the incoming version, with that key.
    std::optional<ReKey> reKeyFromGrants(const crypto::VaultSession& session, const crypto::NodeRecord& incoming,
                                         const std::vector<crypto::GrantRecord>& incomingGrants);
    // The folders among gainedFolders that more than one folder now lists keep only the
    // newer link; returns the rewritten parents. merged: the payloads and keys the merge
    // is about to write.
    std::vector<crypto::NodeRecord> repairDuplicateParents(const crypto::VaultSession& session,
                                                           const std::vector<std::string>& gainedFolders,
                                                           const MergedFolders& merged);

    // ---- Called by sync and after loading the tree ----

    // Settles grant rows that differ from a peer's; returns the number of rows written.
    int resolveGrantConflicts(const crypto::VaultSession& session,
                              const std::vector<crypto::GrantRecord>& incomingGrants);
    // Once per device, in an ordinary profile session: gives the master credentials
    // content grants on everything the profile holds. Returns the nodes re-granted.
    int repairMasterGrantsFromProfile(const crypto::VaultSession& session);
    // Master sessions: counts local rows the master holds a content grant on but no key of
    // the session opens, left for a peer's readable copy (none is deleted); 0 when most are.
    int purgeLocallyUnopenable(const crypto::VaultSession& session);

private:
    bool grantOpensNode(const crypto::VaultSession& session, const crypto::GrantRecord& grant);

    crypto::VaultCrypto& m_crypto;
    VaultDao& m_dao;
    RepositoryClock& m_clock;
    TreeReader& m_reads;
    Keyrings& m_keyrings;
    TreeWriter& m_writes;
};

}  // namespace ostrel
