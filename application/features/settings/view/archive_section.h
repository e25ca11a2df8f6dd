/*
 * Declares a section that adds no state and no refresh() of its own, since its one row has fixed
 * texts and is made in the constructor.
 */
#pragma once

#include <QString>

#include "application/features/settings/view/preference_section.h"

namespace ostrel {

// "Archive": the way to the archived items.
class ArchiveSection : public PreferenceSection {
    Q_OBJECT

public:
    static inline const QString kArchive = QStringLiteral("Archive");
    static inline const QString kArchived = QStringLiteral("Archived items");
    static inline const QString kArchivedNote =
        QStringLiteral("Deleted secrets are kept here until you remove them for good.");

    ArchiveSection(PreferenceContext context, QWidget* parent);
};

}  // namespace ostrel
