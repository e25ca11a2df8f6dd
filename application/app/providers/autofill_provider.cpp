/*
 * Builds the holder that serves autofill and ties it to the shell's session. An adapter forwards
 * session and repository requests to a set of vault tree services made for the same session. The
 * provider connects the holder to the session's change signal, registers its disposal, then calls
 * the handler once by hand.
 */
#include "application/app/providers/autofill_provider.h"

#include "application/app/providers/providers.h"
#include "application/app/providers/vault_tree_provider.h"
#include "application/core/provider_ref.h"
#include "application/features/autofill/controller/autofill.h"
#include "application/features/autofill/controller/autofill_session_access.h"
#include "application/features/vault/controller/vault_tree_services.h"
#include "application/core/time_providers.h"
#include "application/shell/session/session.h"

#include <QPointer>

namespace ostrel {

namespace {

// The autofill's view of the session and repository is the vault tree's own.
class ShellAutofillSessionAccess final : public AutofillSessionAccess {
public:
    explicit ShellAutofillSessionAccess(std::shared_ptr<VaultTreeServices> services)
        : m_services(std::move(services)) {}

    std::shared_ptr<const crypto::VaultSession> session() override { return m_services->session(); }
    QCoro::Task<std::shared_ptr<VaultRepository>> repository() override {
        return m_services->repository();
    }

private:
    std::shared_ptr<VaultTreeServices> m_services;
};

}  // namespace

const Provider<Autofill> autofillProvider(
    "autofillProvider", ProviderLifetime::Kept, [](ProviderRef& ref) {
        // Read, not watched, so a change of session reaches the holder through the signal below
        // instead of rebuilding it.
        std::shared_ptr<Session> session = ref.read(sessionProvider);
        std::shared_ptr<Timers> timers = ref.read(timersProvider);
        auto autofill =
            std::make_shared<Autofill>(std::make_shared<ShellAutofillSessionAccess>(
                                           makeShellVaultTreeServices(ref.container(), session)),
                                       std::move(timers));
        QObject::connect(session.get(), &Session::changed, autofill.get(),
                         &Autofill::sessionChanged);
        // A QPointer owns nothing and turns null with its object, so the dispose callback skips a
        // holder that has already been destroyed.
        QPointer<Autofill> guard(autofill.get());
        ref.onDispose([guard] {
            if (guard) guard->dispose();
        });
        // The signal reports only changes made after the connection; this call covers the state
        // the session is already in.
        autofill->sessionChanged();
        return autofill;
    });

}  // namespace ostrel
