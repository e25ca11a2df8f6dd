#pragma once

#include "application/features/autofill/controller/pending_approval.h"
#include "application/shared/sheet_host.h"

#include <QString>

namespace ostrel {

// "Fill a password?": which site asks for which field of which secret. "Fill once" answers
// true, "Decline" false; Esc closes it without an answer. A click beside it does nothing,
// so that a stray click is no decision. Shows no secret.
class AutofillApprovalSheet : public Sheet {
    Q_OBJECT

public:
    static inline const QString kTitle = QStringLiteral("Fill a password?");
    static inline const QString kAsking = QStringLiteral(" is asking for a value from your vault.");
    static inline const QString kSite = QStringLiteral("Site");
    static inline const QString kEntry = QStringLiteral("Entry");
    static inline const QString kField = QStringLiteral("Field");
    static inline const QString kWarning = QStringLiteral("Check the site is the one you are on. If it is not, decline.");
    static inline const QString kDecline = QStringLiteral("Decline");
    static inline const QString kFillOnce = QStringLiteral("Fill once");

    explicit AutofillApprovalSheet(const PendingApproval& approval, QWidget* parent = nullptr);
};

}  // namespace ostrel
