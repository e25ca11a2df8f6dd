#include "application/shell/session/session.h"

#include "application/core/provider_ref.h"
#include "application/data/repositories/vault_repository.h"
#include "crypto/common/scope_exit.h"

#include <QPointer>

#include <utility>

namespace ostrel {

const Provider<Session> sessionProvider("sessionProvider", ProviderLifetime::Kept,
                                        [](ProviderRef& ref) {
                                            auto session = std::make_shared<Session>();
                                            QPointer<Session> guard(session.get());
                                            ref.onDispose([guard] {
                                                if (guard) guard->close();
                                            });
                                            return session;
                                        });

Session::Session(QObject* parent) : QObject(parent) {}

Session::~Session() {
    destroyHeld();
}

void Session::open(crypto::VaultSession&& session, const std::shared_ptr<VaultRepository>& repository) {
    destroyHeld();
    m_session = std::make_shared<crypto::VaultSession>(std::move(session));
    m_repository = repository;
    emit changed();
}

void Session::close() {
    const bool hadSession = m_session != nullptr;
    destroyHeld();
    if (hadSession) emit changed();
}

void Session::destroyHeld() {
    if (!m_session) return;
    // Destroyed in place: readers that still hold the pointer see a dead session.
    auto held = std::exchange(m_session, nullptr);
    crypto::ScopeExit destroy([&] { held->destroy(); });
    // Jobs over the session's read model are stopped and joined first: they hold clones
    // of its keys, and what they opened must not outlive the session.
    if (std::shared_ptr<VaultRepository> repository = std::exchange(m_repository, {}).lock()) {
        repository->reads().closeSession(*held);
    }
}

}  // namespace ostrel
