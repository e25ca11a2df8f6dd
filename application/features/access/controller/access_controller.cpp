/*
 * Reads each profile's unlock methods and adds or removes codes through the repository. Adding and
 * removing first take the open session, then wait for the repository, do their work and finally
 * run the list read again, which publishes one new state and signals the change. The coroutines
 * use their own copy of the services and watch the controller through a QPointer, because it can
 * be destroyed while they wait. A failed list read ends up in the state, while a failed add or
 * remove is thrown to whoever awaits it.
 */
#include "application/features/access/controller/access_controller.h"

#include <QPointer>

#include <stdexcept>

#include "application/core/async/detach.h"
#include "application/data/repositories/vault_repository.h"

namespace ostrel {

namespace {

// The profiles the open session sees, in the order shown.
QCoro::Task<std::vector<AccessProfile>> readProfiles(AccessController::Services services) {
    // Holding the shared pointer for the whole read keeps the session object alive even if the
    // provider drops it while the repository is awaited.
    std::shared_ptr<const crypto::VaultSession> session = services.session();
    if (!session) co_return std::vector<AccessProfile>{};
    QCoro::Task<std::shared_ptr<VaultRepository>> building = services.repository();
    std::shared_ptr<VaultRepository> repository = co_await std::move(building);
    std::vector<AccessProfile> profiles;
    // The pairs belong to the temporary vector orderProfiles returns, so the credentials can be
    // moved out of them without touching the repository's data.
    for (auto& [credentials, own] :
         orderProfiles(repository->credentials().credentialMethods(*session), session->payload().isMaster)) {
        profiles.push_back({std::move(credentials), own});
    }
    co_return profiles;
}

// Runs the repository operation the plan names with a copy of the typed code.
QCoro::Task<> runAdd(AccessController::Services services, std::shared_ptr<VaultRepository> repository,
                     std::shared_ptr<const crypto::VaultSession> session, AddPlan plan, InputForm form,
                     Profile profile, TypedCode code) {
    // The operations below consume their secret by move, so they get this copy and the caller's
    // code stays intact.
    crypto::PasswordSecret typed = code->copy();
    switch (plan.operation) {
        case AddOperation::addUnlockMethod: {
            QCoro::Task<crypto::UnlockMethod> adding = repository->credentials().addUnlockMethod(
                form.form, form.kind, plan.label, std::move(typed), *session);
            co_await std::move(adding);
            break;
        }
        // One call serves both cases; its last argument is true only for the duress variant.
        case AddOperation::addMethodTo:
        case AddOperation::addDuressMethodTo: {
            QCoro::Task<crypto::UnlockMethod> adding =
                repository->addMethodTo(form.form, form.kind, plan.label, std::move(typed), *session, profile,
                                        plan.operation == AddOperation::addDuressMethodTo);
            co_await std::move(adding);
            break;
        }
        case AddOperation::addDeleteAllCredential: {
            QCoro::Task<crypto::UnlockMethod> adding =
                repository->duressCodes().addDeleteAllCredential(form.form, plan.label, std::move(typed), *session);
            co_await std::move(adding);
            break;
        }
        case AddOperation::addDecoyCredential: {
            // Without a content generator the decoy vault is created from a default-constructed
            // DecoyContent.
            DecoyContent content = services.decoyContent ? services.decoyContent() : DecoyContent{};
            QCoro::Task<crypto::UnlockMethod> adding = repository->duressCodes().addDecoyCredential(
                *session, std::move(content), form.form, plan.label, std::move(typed));
            co_await std::move(adding);
            break;
        }
    }
}

}  // namespace

// A constructor cannot await, so the first read runs detached and its result arrives through
// `changed`.
AccessController::AccessController(Services services, QObject* parent)
    : QObject(parent), m_services(std::move(services)) {
    detach(this, reload());
}

QCoro::Task<> AccessController::reload() {
    QPointer<AccessController> self(this);
    QCoro::Task<std::vector<AccessProfile>> reading = readProfiles(m_services);
    // When reads overlap, one overtaken by a newer read yields no value here and must leave the
    // state alone, or an old list could replace a newer one.
    QCoro::Task<std::optional<std::vector<AccessProfile>>> latest = m_latest.run(std::move(reading));
    AsyncValue<const std::vector<AccessProfile>> next;
    next.loading = false;
    try {
        std::optional<std::vector<AccessProfile>> profiles = co_await std::move(latest);
        if (!profiles) co_return;  // a newer read is on its way
        next.value = std::make_shared<const std::vector<AccessProfile>>(std::move(*profiles));
    } catch (...) {
        // The state is replaced as a whole, so after a failed read it holds the error and no list.
        next.error = std::current_exception();
    }
    // The controller may have been destroyed during the wait; no member may be touched before this
    // check. The state is set before the signal because listeners read it from their slot.
    if (!self) co_return;
    m_state = next;
    emit changed();
}

QCoro::Task<AddResult> AccessController::add(ProfileCredentials profile, bool own, bool duress,
                                             std::optional<DuressMode> mode, InputForm form, TypedCode code) {
    QPointer<AccessController> self(this);
    Services services = m_services;
    if (!code) throw std::invalid_argument("no code to add");
    std::shared_ptr<const crypto::VaultSession> session = services.session();
    if (!session) co_return AddResult{AddResult::Status::noSession, {}};
    QCoro::Task<std::shared_ptr<VaultRepository>> building = services.repository();
    std::shared_ptr<VaultRepository> repository = co_await std::move(building);
    QCoro::Task<std::optional<CredentialConflict>> checking =
        repository->credentials().passwordConflict(code->copy(), *session);
    // The check comes before planning and writing, so a code already in use leaves the repository
    // unchanged.
    const std::optional<CredentialConflict> conflict = co_await std::move(checking);
    if (conflict) {
        co_return AddResult{AddResult::Status::conflict, conflict->describe(session->payload().isMaster, form.noun)};
    }
    const AddPlan plan = planAdd(duress, own, mode, profile.profile.name, form);
    QCoro::Task<> adding = runAdd(services, repository, session, plan, form, profile.profile, code);
    co_await std::move(adding);
    // The code is stored by now, so the result is "added" even if the controller is gone. A
    // failing list read does not change that either, since reload keeps its error in the state.
    if (self) {
        QCoro::Task<> reloading = reload();
        co_await std::move(reloading);
    }
    co_return AddResult{};
}

QCoro::Task<std::optional<RemoveOutcome>> AccessController::remove(ProfileCredentials profile, bool duress,
                                                                   InputForm form, TypedCode code) {
    QPointer<AccessController> self(this);
    Services services = m_services;
    if (!code) throw std::invalid_argument("no code to remove");
    std::shared_ptr<const crypto::VaultSession> session = services.session();
    if (!session) co_return std::nullopt;
    QCoro::Task<std::shared_ptr<VaultRepository>> building = services.repository();
    std::shared_ptr<VaultRepository> repository = co_await std::move(building);
    QCoro::Task<RemoveOutcome> removing =
        repository->credentials().removeMethodByValue(duress, form.form, *session, profile.profile, code->copy());
    const RemoveOutcome outcome = co_await std::move(removing);
    // Only a real removal reloads the tree. This uses the copied services, so it also happens when
    // the controller no longer exists.
    if (outcome == RemoveOutcome::removed && services.reloadTree) {
        QCoro::Task<> reloading = services.reloadTree();
        co_await std::move(reloading);
    }
    // The list is read again for every outcome, also when nothing was removed.
    if (self) {
        QCoro::Task<> reloading = reload();
        co_await std::move(reloading);
    }
    co_return outcome;
}

}  // namespace ostrel
