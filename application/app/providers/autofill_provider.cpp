#include "application/app/providers/autofill_provider.h"

#include "application/app/providers/providers.h"
#include "application/core/provider_ref.h"
#include "application/features/autofill/controller/autofill.h"
#include "application/features/autofill/controller/autofill_session_access.h"
#include "application/shell/lifecycle/timers.h"
#include "application/shell/session/session.h"

#include <QPointer>

#include <stdexcept>

namespace ostrel {

namespace {

class ShellAutofillSessionAccess final : public AutofillSessionAccess {
public:
    ShellAutofillSessionAccess(ProviderContainer& container, std::shared_ptr<Session> session)
        : m_container(&container), m_session(std::move(session)) {}

    std::shared_ptr<const crypto::VaultSession> session() override { return m_session->state(); }

    QCoro::Task<std::shared_ptr<VaultRepository>> repository() override {
        if (!m_container) throw std::logic_error("the composition root is gone");
        QCoro::Task<std::shared_ptr<VaultRepository>> building = m_container->future(vaultRepositoryProvider);
        std::shared_ptr<VaultRepository> repository = co_await std::move(building);
        co_return repository;
    }

private:
    QPointer<ProviderContainer> m_container;
    std::shared_ptr<Session> m_session;
};

}  // namespace

const Provider<Autofill> autofillProvider("autofillProvider", ProviderLifetime::Kept, [](ProviderRef& ref) {
    std::shared_ptr<Session> session = ref.read(sessionProvider);
    std::shared_ptr<Timers> timers = ref.read(timersProvider);
    auto autofill = std::make_shared<Autofill>(std::make_shared<ShellAutofillSessionAccess>(ref.container(), session),
                                               std::move(timers));
    QObject::connect(session.get(), &Session::changed, autofill.get(), &Autofill::sessionChanged);
    QPointer<Autofill> guard(autofill.get());
    ref.onDispose([guard] {
        if (guard) guard->dispose();
    });
    autofill->sessionChanged();
    return autofill;
});

}  // namespace ostrel
