#pragma once

#include <QString>

#include "application/features/settings/view/preference_section.h"

namespace ostrel {

// "Unlocking": the way to the screen of unlock methods, which a master sees for every
// profile and a profile for itself.
class UnlockingSection : public PreferenceSection {
    Q_OBJECT

public:
    static inline const QString kUnlocking = QStringLiteral("Unlocking");
    static inline const QString kAccess = QStringLiteral("Access");
    static inline const QString kAccessMaster =
        QStringLiteral("Passwords, PINs, patterns, biometrics and delete-all codes, for every profile.");
    static inline const QString kAccessProfile =
        QStringLiteral("Your passwords, PINs, patterns, biometric and delete-all codes.");

    UnlockingSection(PreferenceContext context, QWidget* parent);
};

}  // namespace ostrel
