#pragma once

#include <QObject>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#ifndef Q_MOC_RUN  // moc cannot parse the coroutine headers
#include <QCoro/QCoroTask>
#endif

#include "application/core/async/latest_only.h"
#include "application/core/provider.h"
#include "application/data/repositories/decoy_content.h"
#include "application/data/repositories/profile_credentials.h"
#include "application/data/repositories/remove_outcome.h"
#include "application/features/access/controller/access_rules.h"
#include "application/shared/typed_text.h"

namespace ostrel {

class VaultRepository;

namespace crypto {
class VaultSession;
}

// One profile as the access screen lists it: its unlock methods, and whether it is one of
// the session's own.
struct AccessProfile {
    ProfileCredentials credentials;
    bool own = false;
};

// What adding a code came to.
struct AddResult {
    enum class Status {
        added,
        // The code is already in use; nothing was added. `conflict` says so in words the
        // session may see.
        conflict,
        // No session is open (the vault locked meanwhile); nothing was done.
        noSession,
    };
    Status status = Status::added;
    std::string conflict;
};

// The access screen's state holder: the unlock methods of every profile the open session
// can see, in the order they are shown, and the adding and removing of codes. Typed codes
// stay in their self-wiping form until the repository takes a copy of its own. The list
// is read again after every add and remove; failures of the repository (a guess lock-out
// among them) propagate to the caller.
class AccessController : public QObject {
    Q_OBJECT

public:
    struct Services {
        // The open session, or null.
        std::function<std::shared_ptr<const crypto::VaultSession>()> session;
        std::function<QCoro::Task<std::shared_ptr<VaultRepository>>()> repository;
        // A new decoy vault's content, freshly generated.
        std::function<DecoyContent()> decoyContent;
        // Reloads the plain vault tree after a method was removed.
        std::function<QCoro::Task<>()> reloadTree;
    };

    // Starts reading the list at once.
    explicit AccessController(Services services, QObject* parent = nullptr);

    // Loading, then the profiles in the order shown (empty without a session), or the
    // read's error. A reload keeps the list until the new one is read.
    AsyncValue<const std::vector<AccessProfile>> state() const { return m_state; }

    // Adds `code` to a section of `profile` as `planAdd` says, unless it conflicts with a
    // code in use; `mode` is the user's choice for a duress code of an own profile.
    QCoro::Task<AddResult> add(ProfileCredentials profile, bool own, bool duress, std::optional<DuressMode> mode,
                               InputForm form, TypedCode code);
    // Removes the method of that section and form of `profile` that `code` opens; none
    // without an open session.
    QCoro::Task<std::optional<RemoveOutcome>> remove(ProfileCredentials profile, bool duress, InputForm form,
                                                     TypedCode code);

signals:
    void changed();

private:
    QCoro::Task<> reload();

    Services m_services;
    AsyncValue<const std::vector<AccessProfile>> m_state;
    LatestOnly m_latest;
};

}  // namespace ostrel
