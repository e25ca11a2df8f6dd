#pragma once

#include <string>
#include <utility>
#include <vector>

#include <qcoro/qcorotask.h>

#include "application/data/database/vault_dao.h"
#include "application/data/profiles/profile.h"
#include "crypto/vault/unlock_secret.h"
#include "application/data/media/media_key_rewrapper.h"
#include "application/data/repositories/repository_context.h"
#include "crypto/vault/node_payload.h"
#include "crypto/vault/vault_crypto.h"
#include "crypto/vault/vault_session.h"

namespace ostrel {

class RepositoryClock;
class TreeReader;
class VaultCredentials;
class VaultRegistries;

// Profiles and item access: creating, editing and removing profiles, revoking credentials
// and items with re-keying, a profile's own deletion, and the queries that show who can
// open what.
//
// A re-keyed node's attachments keep their file keys and containers; only the wrapping
// moves to the new node key, through the media subsystem's MediaKeyRewrapper.
class VaultProfiles {
public:
    struct SharedItem {
        std::string nodeId;
        std::string title;
        crypto::NodeType type = crypto::NodeType::secret;
        // Folders above it in the master's tree without the top-level one, " › " between.
        std::string path;
        bool operator==(const SharedItem&) const = default;
    };

    VaultProfiles(const RepositoryContext& context, TreeReader& reads, VaultRegistries& registries,
                  VaultCredentials& credentials)
        : m_crypto(context.crypto),
          m_dao(context.dao),
          m_clock(context.clock),
          m_reads(reads),
          m_registries(registries),
          m_credentials(credentials),
          m_mediaKeys(context.mediaKeys) {}
    VaultProfiles(const VaultProfiles&) = delete;
    VaultProfiles& operator=(const VaultProfiles&) = delete;

    // ---- Creating, editing and removing profiles ----

    // A new profile with its first password; master sessions only.
    QCoro::Task<Profile> createProfile(const crypto::VaultSession& session, std::string name, std::string iconId,
                                       std::string colorId, crypto::PasswordSecret password);
    void editProfile(const crypto::VaultSession& session, const std::string& profileId, const std::string& name,
                     const std::string& iconId, const std::string& colorId);
    void removeProfile(const std::string& profileId, const crypto::VaultSession& session);

    // ---- Revoking and re-keying ----

    // Re-keys every node the credential holds, then deletes the credential.
    void revokeCredential(const crypto::VaultSession& session, const std::string& credentialId);
    // Master sessions only: the profile loses the item, which is re-keyed for the rest.
    void revokeNodeFromProfile(const std::string& nodeId, const crypto::VaultSession& session,
                               const std::string& profileId);
    // A profile session deletes an item from its own view; rows another profile or the
    // master holds stay for them.
    void profileDelete(const std::string& nodeId, const crypto::VaultSession& session);

    // ---- Who can open what ----

    // Master sessions only (empty otherwise).
    std::vector<Profile> profilesWithAccessTo(const std::string& nodeId, const crypto::VaultSession& session);
    // The same for each node, in the order given (empty for a profile session).
    std::vector<std::vector<Profile>> profilesWithAccessTo(const std::vector<std::string>& nodeIds,
                                                           const crypto::VaultSession& session);
    std::vector<std::pair<std::string, std::vector<std::string>>> profilesByNode(
        const std::vector<std::string>& nodeIds, const crypto::VaultSession& session);
    std::vector<SharedItem> sharedItemsFor(const crypto::VaultSession& session, const std::string& profileId);

private:
    // A new key for the node, its grants re-sealed for every holder and its attachments'
    // keys re-wrapped, in one transaction.
    void rekeyNode(const std::string& nodeId, const crypto::VaultSession& session);

    crypto::VaultCrypto& m_crypto;
    VaultDao& m_dao;
    RepositoryClock& m_clock;
    TreeReader& m_reads;
    VaultRegistries& m_registries;
    VaultCredentials& m_credentials;
    MediaKeyRewrapper& m_mediaKeys;
};

}  // namespace ostrel
