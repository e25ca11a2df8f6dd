#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "application/data/database/ostrel_database.h"
#include "application/data/database/vault_dao.h"
#include "application/data/profiles/cred_registry.h"
#include "application/data/profiles/profile.h"
#include "application/data/repositories/open_node.h"
#include "application/data/repositories/repository_context.h"
#include "crypto/vault/grant_record.h"
#include "crypto/vault/identity.h"
#include "crypto/vault/node_record.h"
#include "crypto/vault/unlock_method.h"
#include "crypto/vault/vault_crypto.h"
#include "crypto/vault/vault_session.h"

namespace ostrel {

class RepositoryClock;
class TreeReader;

// The registry nodes: the profiles registry (which profiles exist), each profile's
// credential registry (its unlock methods, name, icon and colour), which of them each
// credential reaches, and the profile list built from them.
//
// A registry is an unnamed folder whose payload carries the registry text; it never shows
// in a view. Which nodes are registries follows from the grants, so what a credential
// reaches is kept per credential and checked against the database's access generation,
// which every writer of identities, methods and grants advances.
class VaultRegistries {
public:
    struct CredRegRef {
        std::string id;
        std::optional<std::string> ownerId;
    };
    // The registries a credential reaches, valid while gen equals the database's access
    // generation (and, while a granted node's row was missing, its change count too).
    struct RegistryCacheEntry {
        std::vector<CredRegRef> credRegs;
        std::int64_t gen = 0;
        std::optional<std::string> profilesRegId;
        std::int64_t changes = -1;
        bool complete = true;
    };
    struct ProfileDisplay {
        std::string color;
        std::string icon;
        std::string name;
    };
    struct BuiltRegistry {
        std::vector<crypto::GrantRecord> grants;
        crypto::NodeRecord node;
    };

    VaultRegistries(const RepositoryContext& context, TreeReader& reads)
        : m_crypto(context.crypto), m_dao(context.dao), m_db(context.db), m_clock(context.clock), m_reads(reads) {}
    VaultRegistries(const VaultRegistries&) = delete;
    VaultRegistries& operator=(const VaultRegistries&) = delete;

    // ---- Finding registries ----

    const RegistryCacheEntry& reachableRegistries(const crypto::VaultSession& session);
    std::optional<OpenNode> profilesRegistryNode(const crypto::VaultSession& session);
    // The first credential registry the session reaches.
    std::optional<OpenNode> credRegistryNode(const crypto::VaultSession& session);
    std::optional<OpenNode> credRegistryFor(const crypto::VaultSession& session, const std::string& profileId);
    // The credential registry of the session's own profile.
    std::optional<OpenNode> ownRegistry(const crypto::VaultSession& session);
    std::optional<OpenNode> registryContaining(const crypto::VaultSession& session, const std::string& methodId);
    // The credential ids a session acts for: its own and those of its credential registry.
    std::vector<std::string> sessionCredentialIds(const crypto::VaultSession& session);

    // ---- Rewriting registries ----
    //
    // VaultStateError when the node is not a credential registry; nothing without a node.

    void appendToRegistry(const std::optional<OpenNode>& node, const CredEntry& entry);
    void removeFromRegistry(const std::optional<OpenNode>& node, const std::string& methodId);
    void rewriteRegistry(const OpenNode& node, const CredRegistry& registry);
    void writeRegistry(const OpenNode& node, const std::string& text);
    void writeProfiles(const OpenNode& node, const std::vector<Profile>& profiles);

    // ---- Making registries ----

    // Seals a registry node under a fresh key and grants it to each holder (content,
    // registry metadata, updated_at 0); the key is destroyed on every path.
    BuiltRegistry sealRegistryNode(const std::string& id, const std::string& text,
                                   const std::vector<crypto::Identity>& holders);
    BuiltRegistry buildCredRegistry(const std::vector<CredEntry>& entries,
                                    const std::vector<crypto::Identity>& holders, const std::string& ownerId,
                                    crypto::CryptoBackend& backend, const std::optional<std::string>& name = {},
                                    const std::optional<std::string>& icon = {},
                                    const std::optional<std::string>& color = {});
    // Writes a credential registry for the identity, held by it and the master.
    void createCredRegistry(const crypto::Identity& identity, const crypto::UnlockMethod& method,
                            const crypto::VaultSession& session, const std::optional<std::string>& color,
                            const std::string& icon, const std::string& name);

    // ---- Profiles ----

    // The profiles visible to the session: every listed profile whose identity still
    // exists for a master, the session's own profile otherwise.
    std::vector<Profile> profiles(const crypto::VaultSession& session);
    // The master's identity, when the session sees the master profile.
    std::vector<crypto::Identity> masterIdentities(const crypto::VaultSession& session);
    static Profile selfProfile(const crypto::VaultSession& session);
    std::map<std::string, ProfileDisplay> profileDisplays(const crypto::VaultSession& session);

    // Forgets which registries each credential reaches (a registry was just written).
    void invalidate() { m_cache.clear(); }

private:
    crypto::VaultCrypto& m_crypto;
    VaultDao& m_dao;
    OstrelDatabase& m_db;
    RepositoryClock& m_clock;
    TreeReader& m_reads;
    std::unordered_map<std::string, RegistryCacheEntry> m_cache;
};

}  // namespace ostrel
