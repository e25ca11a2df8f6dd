#pragma once

#include <string>
#include <vector>

#ifndef Q_MOC_RUN  // moc cannot parse the coroutine headers
#include <QCoro/QCoroTask>
#endif

#include "domain/entities/secret_field.h"

namespace ostrel {

// One secret offered to autofill.
struct AutofillEntry {
    std::string id;
    std::string name;
    // The values of its web-address fields ("url", "domain", "main_domain"), in field
    // order, blank ones included.
    std::vector<std::string> origins;
    // Every field not marked deleted.
    std::vector<domain::SecretField> fields;
};

// What the autofill server needs of the vault: whether it is open, the secrets it offers,
// and the user's word before a value leaves.
class AutofillVault {
public:
    virtual ~AutofillVault() = default;

    virtual bool isUnlocked() const = 0;
    // The open session's entries in the vault's walk order; empty without a session.
    virtual QCoro::Task<std::vector<AutofillEntry>> entries() = 0;
    // Asks the user whether one field's value may go to `origin`; true only on an
    // explicit yes.
    virtual QCoro::Task<bool> approve(std::string requester, std::string fieldLabel, std::string origin,
                                      std::string entryName) = 0;
};

}  // namespace ostrel
