// What the merge (VaultMerge) reads of the sessions' state the facade keeps: the read model
// as it stands, the jobs over it and the keys its grants carry.
#include "application/data/repositories/vault_repository.h"

namespace ostrel {

using crypto::VaultSession;

const SessionReadModel* VaultRepository::heldModel(const VaultSession& session) {
    if (session.isDestroyed()) return nullptr;
    const auto reads = m_reads.find(session.identityId());
    return reads == m_reads.end() ? nullptr : &reads->second->model;
}

QCoro::Task<void> VaultRepository::refreshModel(const VaultSession& session) { return refreshReadModel(session); }

std::shared_ptr<std::atomic<bool>> VaultRepository::cancelFlag(const VaultSession& session) {
    return readsFor(session).cancel;
}

void VaultRepository::lease(const VaultSession& session, const QFuture<void>& job) { readsFor(session).lease(job); }

std::optional<crypto::SecureBytes> VaultRepository::sessionKeyOfGrant(const crypto::GrantRecord& grant,
                                                                      const VaultSession& session) {
    return keyOfGrant(grant, session);
}

std::map<std::string, crypto::IdentityPayload> VaultRepository::masterKeyring(const VaultSession& session) {
    return keyringIdentities(session);
}

}  // namespace ostrel
