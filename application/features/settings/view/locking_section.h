#pragma once

#include <QString>

#include "application/features/settings/view/preference_section.h"

class QComboBox;

namespace ostrel {

// "Locking": how long the vault stays open without use, and whether leaving the app
// locks it.
class LockingSection : public PreferenceSection {
    Q_OBJECT

public:
    static inline const QString kLocking = QStringLiteral("Locking");
    static inline const QString kAutoLock = QStringLiteral("Lock after inactivity");
    static inline const QString kLockOnLeaving = QStringLiteral("Lock when I leave the app");
    static inline const QString kLockOnLeavingNote = QStringLiteral("Locks the moment Ostrel goes to the background.");

    LockingSection(PreferenceContext context, QWidget* parent);

    void refresh(const AppSettings& values) override;
    QComboBox* autoLockChoice() const { return m_autoLock; }

private:
    PreferenceRow* m_autoLockRow = nullptr;
    QComboBox* m_autoLock = nullptr;
};

}  // namespace ostrel
