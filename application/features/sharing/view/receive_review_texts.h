#pragma once

#include <QString>

namespace ostrel {

// The review sheet's labels and messages, written once for all its parts; the sheet takes
// them as its own, so that callers and tests read them as ReceiveReviewSheet::kTitle.
struct ReceiveReviewTexts {
    static inline const QString kTitle = QStringLiteral("Incoming secrets");
    static inline const QString kReading = QStringLiteral("Reading\u2026");
    static inline const QString kKeeping = QStringLiteral("Keeping your folder structure.");
    static inline const QString kChoose = QStringLiteral("Choose what to import");
    static inline const QString kSelectAll = QStringLiteral("Select All");
    static inline const QString kDeselectAll = QStringLiteral("Deselect All");
    static inline const QString kAddTo = QStringLiteral("Add to");
    static inline const QString kGoesInside = QStringLiteral("New folder goes inside");
    static inline const QString kNewFolderSwitch = QStringLiteral("Put it in a new folder");
    static inline const QString kNewFolderName = QStringLiteral("New folder name");
    static inline const QString kNote =
        QStringLiteral("These are added as new items. Nothing already in your vault is changed or replaced.");
    static inline const QString kDiscard = QStringLiteral("Discard");
    static inline const QString kNotAdded = QStringLiteral("Nothing was added to your vault.");
};

}  // namespace ostrel
