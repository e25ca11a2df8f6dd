#pragma once

#include <QString>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace ostrel {

// The screen's labels and messages, written once for all its parts; the screen takes them
// as its own, so that callers and tests read them as VaultScreen::kTitle and so on.
struct VaultScreenTexts {
    static inline const QString kTitle = QStringLiteral("Secrets");
    static inline const QString kAddItem = QStringLiteral("Add item");
    static inline const QString kSelect = QStringLiteral("Select");
    static inline const QString kDoneSelecting = QStringLiteral("Done selecting");
    static inline const QString kMore = QStringLiteral("More");
    static inline const QString kSearch = QStringLiteral("Search");
    static inline const QString kSortEntry = QStringLiteral("Sort");
    static inline const QString kPreferencesEntry = QStringLiteral("Preferences");
    static inline const QString kDevicesEntry = QStringLiteral("Linked devices");
    static inline const QString kReceiveQrEntry = QStringLiteral("Receive by QR code");
    static inline const QString kImportEntry = QStringLiteral("Import file");
    static inline const QString kBiometricsOff =
        QStringLiteral("Biometric unlock is off. Re-enable it in Preferences.");
    static inline const QString kCouldNotOpen = QStringLiteral("Could not open the vault");
    static inline const QString kEmptyTitle = QStringLiteral("Nothing here yet");
    static inline const QString kEmptyLine =
        QStringLiteral("Add a folder to group things, or a secret to store one.");
    static inline const QString kFirstSecret = QStringLiteral("Add your first secret");
    static inline const QString kDeleteFolderText =
        QStringLiteral("This removes the folder from your profile.");
    static inline const QString kDeleteItemsText = QStringLiteral(
        "Selected folders are deleted with everything inside them. This cannot be undone.");
    static inline const QString kNothingToShare =
        QStringLiteral("Nothing here could be read to share.");
    static inline const QString kCreateProfileFirst =
        QStringLiteral("Create a profile first, in Preferences.");
    static inline const QString kAddedTo = QStringLiteral("Added to ");
    static inline const QString kEditFolder = QStringLiteral("Edit folder");
    static inline const QString kSave = QStringLiteral("Save");
    static constexpr int kSnackMs = 4000;
};

// The small pure rules of the vault screen's bar and dialogs, kept apart from the widgets
// so each is checked on its own.

// How long ago a sync was, as the tooltip says it (" just now", " 5m ago"). A time ahead
// of now (another device's clock) reads as just now.
QString syncAgeText(std::int64_t elapsedMs);

// Which actions of the selection bar may be used.
struct SelectionBarEnabling {
    bool selectAll = false;
    bool unselectAll = false;
    bool deleteItems = false;
    bool share = false;
    bool addTo = false;

    bool operator==(const SelectionBarEnabling&) const = default;
    // Everything is selected once as many ids are selected as rows are shown.
    static SelectionBarEnabling of(std::size_t rowCount, std::size_t selectedCount);
};

// "Delete 3 items?", "3 items".
QString deleteItemsTitle(std::size_t count);
QString itemCountText(std::size_t count);

// One folder of the path from a secret up to the top of the vault.
struct PathFolder {
    std::string id;
    QString name;
};

// The choices of how many enclosing folders a profile may see, for a path nearest folder
// first: "Just this item", then "Inside B", "Inside A › B" and so on, outermost first.
std::vector<QString> shareDepthLabels(const std::vector<PathFolder>& path);
// The folders a profile sees at a depth: the first `depth` of the path.
std::set<std::string> shareDepthFolders(const std::vector<PathFolder>& path, std::size_t depth);

}  // namespace ostrel
