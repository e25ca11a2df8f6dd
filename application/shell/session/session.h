#pragma once

#include "application/core/provider.h"
#ifndef Q_MOC_RUN  // moc cannot parse the crypto headers
#include "crypto/vault/vault_session.h"
#endif

#include <QObject>

#include <memory>

namespace ostrel {

class VaultRepository;

// Holds the one open vault session while the vault is unlocked. Every way of ending the
// unlocked state goes through here, so the key material is destroyed in one place: a
// replaced or closed session is destroyed before any watcher hears of the change, and
// work still holding the old session then fails with KeyDestroyedError. Before the keys
// go, the repository that reads for the session stops and joins the jobs running over
// it and destroys what it opened, so no worker is still using a key while it is wiped.
class Session : public QObject {
    Q_OBJECT

public:
    explicit Session(QObject* parent = nullptr);
    ~Session() override;

    // The open session, or null. Readers may use its keys only while it is the state.
    const std::shared_ptr<crypto::VaultSession>& state() const { return m_session; }
    bool isOpen() const { return m_session != nullptr; }

    // Takes ownership of a freshly opened session and publishes it; a session held
    // before is destroyed first. The repository (null only where nothing reads the vault
    // through one) is told when the session ends; it is not kept alive by the holder.
    void open(crypto::VaultSession&& session, const std::shared_ptr<VaultRepository>& repository);
    // Destroys the held session, if any, and publishes nothing. Harmless when none is open.
    void close();

signals:
    // After every open, and every close that ended a session.
    void changed();

private:
    // Destroys the held session, if any, and forgets it.
    void destroyHeld();

    std::shared_ptr<crypto::VaultSession> m_session;
    std::weak_ptr<VaultRepository> m_repository;
};

// The handle of the one `Session`; kept for the life of the process.
extern const Provider<Session> sessionProvider;

}  // namespace ostrel
