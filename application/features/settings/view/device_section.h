#pragma once

#include <QString>

#include "application/features/settings/view/preference_section.h"

namespace ostrel {

// "This device": its name (a tap renames it), whether other devices may find it, and for
// the master the removal password that guards taking a device out of the vault.
class DeviceSection : public PreferenceSection {
    Q_OBJECT

public:
    static inline const QString kThisDevice = QStringLiteral("This device");
    static inline const QString kDiscoverable = QStringLiteral("Discoverable for sharing");
    static inline const QString kDiscoverableNote = QStringLiteral(
        "Let your other devices find this one while it is unlocked. Nothing is shared without your confirmation.");
    static inline const QString kRemovalPassword = QStringLiteral("Removal password");
    static inline const QString kRemovalSet = QStringLiteral("Required before a device can be removed.");
    static inline const QString kRemovalNotSet = QStringLiteral("Not set — recommended.");
    static inline const QString kRemovalUnavailable = QStringLiteral("Unavailable.");
    static inline const QString kLoadingText = QStringLiteral("…");

    DeviceSection(PreferenceContext context, QWidget* parent);

    void refresh(const AppSettings& values) override;

private:
    void renameDevice();

    PreferenceRow* m_deviceRow = nullptr;
    PreferenceRow* m_removalRow = nullptr;
};

}  // namespace ostrel
