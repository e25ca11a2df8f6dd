/*
 * Stands in for both the vault and the person who approves a fill. Its answers come from plain
 * public fields, which a test may change between requests, and a helper builds the fields of the
 * stored entries.
 */
#pragma once

#include <QCoro/QCoroTimer>

#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "application/data/autofill/autofill_vault.h"
#include "domain/keys/key_types.h"

namespace ostrel::test {

// A vault for the autofill server: entries and answers set by the test, every approval
// asked recorded.
class FakeAutofillVault final : public AutofillVault {
public:
    struct Asked {
        std::string requester, fieldLabel, origin, entryName;
    };

    bool unlocked = true;
    std::vector<AutofillEntry> stored;
    bool failEntries = false;
    bool approval = true;
    std::chrono::milliseconds approvalDelay{0};
    std::vector<Asked> asked;

    bool isUnlocked() const override { return unlocked; }

    QCoro::Task<std::vector<AutofillEntry>> entries() override {
        // Suspends even though there is nothing to wait for, so the caller gets its entries, or
        // the failure below, on a later turn of the event loop, which has to be running.
        co_await QCoro::sleepFor(std::chrono::milliseconds(0));
        if (failEntries) throw std::runtime_error("the walk failed");
        co_return std::vector<AutofillEntry>(stored);
    }

    QCoro::Task<bool> approve(std::string requester, std::string fieldLabel, std::string origin,
                              std::string entryName) override {
        // Recorded before the wait, so a declined question is counted too. The answer itself is
        // read only after the delay.
        asked.push_back({requester, fieldLabel, origin, entryName});
        co_await QCoro::sleepFor(approvalDelay);
        co_return approval;
    }
};

// A field of the catalogue kind `kind`.
inline domain::SecretField field(const std::string& id, std::string_view kind, const std::string& value,
                                 std::optional<std::string> label = std::nullopt) {
    return domain::SecretField(id, domain::KeyTypes::byId(kind), value, std::move(label));
}

}  // namespace ostrel::test
