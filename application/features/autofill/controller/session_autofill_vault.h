#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "application/data/autofill/autofill_vault.h"
#include "application/features/autofill/controller/pending_approval.h"

namespace ostrel {

class AutofillSessionAccess;
class Timers;

// The autofill server's view of the open session: its secrets that carry a web address,
// and approvals put before the user through the `Autofill` holder.
class SessionAutofillVault final : public AutofillVault {
public:
    static constexpr std::chrono::seconds kApprovalTimeout{90};

    // `prompt` puts an approval before the user; `withdraw` takes back one whose time ran out.
    SessionAutofillVault(std::shared_ptr<AutofillSessionAccess> access, std::shared_ptr<Timers> timers,
                         std::function<void(const PendingApproval&)> prompt,
                         std::function<void(const PendingApproval&)> withdraw);

    bool isUnlocked() const override;
    // Walks the session's tree depth first, children in their folder's order. A child
    // that does not open, an archived item, a node met before (a folder that contains
    // itself further down) and a secret whose fields do not read are left out with what
    // lies below them. A secret becomes an entry when it has a "url", "domain" or
    // "main_domain" field. Nothing is cached. The walk gives the event loop a turn every
    // few milliseconds, and throws when the session ends meanwhile.
    QCoro::Task<std::vector<AutofillEntry>> entries() override;
    // True only when the user approves within kApprovalTimeout; false on a decline, and
    // when the time runs out (a later answer changes nothing).
    QCoro::Task<bool> approve(std::string requester, std::string fieldLabel, std::string origin,
                              std::string entryName) override;

private:
    std::shared_ptr<AutofillSessionAccess> m_access;
    std::shared_ptr<Timers> m_timers;
    std::function<void(const PendingApproval&)> m_prompt;
    std::function<void(const PendingApproval&)> m_withdraw;
};

}  // namespace ostrel
