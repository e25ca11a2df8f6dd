#pragma once

#include <QString>

#include "application/features/settings/view/preference_section.h"

namespace ostrel {

// "Danger", for the master: erasing everything on this device, behind the factory reset
// dialog.
class DangerSection : public PreferenceSection {
    Q_OBJECT

public:
    static inline const QString kDanger = QStringLiteral("Danger");
    static inline const QString kFactoryReset = QStringLiteral("Factory reset this device");
    static inline const QString kFactoryResetNote =
        QStringLiteral("Erase everything on this device and start over. This cannot be undone.");

    DangerSection(PreferenceContext context, QWidget* parent);

private:
    void factoryReset();
};

}  // namespace ostrel
