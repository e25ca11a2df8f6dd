#pragma once

#include <QString>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#ifndef Q_MOC_RUN  // moc cannot parse the coroutine headers
#include <QCoro/QCoroTask>
#endif

#include "application/features/sharing/controller/sharing_state.h"
#include "application/features/sharing/view/review_selection.h"
#include "application/features/vault/controller/tree_query_types.h"
#include "application/shared/sheet_host.h"

class QButtonGroup;
class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace ostrel {

class SharingFlow;
class ToggleSwitch;

// The review of what arrived, whatever brought it (a nearby device, a QR code, a share
// file): which secrets and folders to import, where to, optionally inside a new folder
// with an icon; then "Add" or "Discard".
//
// An import that fails, or adds nothing, does not close the sheet as if it had worked:
// while what arrived is still offered the sheet stays with the reason above its buttons;
// when the holder has let it go the sheet closes with the reason in a snack bar.
//
// Keys: Space ticks the current row, Enter adds (when it can), Esc discards.
class ReceiveReviewSheet : public Sheet {
    Q_OBJECT

public:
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
    static constexpr int kIndent = 14;
    static constexpr int kBusyHeight = 280;
    // Of the window's height.
    static constexpr double kHeightShare = 0.9;

    explicit ReceiveReviewSheet(std::shared_ptr<SharingFlow> flow, QWidget* parent = nullptr);
    ~ReceiveReviewSheet() override;

    // "3 of 5 selected".
    QString countLine() const;
    QPushButton* addButton() const { return m_add; }
    QPushButton* discardButton() const { return m_discard; }
    QTreeWidget* rows() const { return m_rows; }
    // The row of a node of the payload, by its path of names from the top ("A/B").
    QTreeWidgetItem* row(const QString& path) const;
    QComboBox* destinations() const { return m_destination; }
    QLabel* destinationLabel() const { return m_destinationLabel; }
    ToggleSwitch* newFolderSwitch() const { return m_switch; }
    QLineEdit* newFolderName() const { return m_name; }
    QToolButton* iconChoice(const QString& id) const;
    QString chosenIcon() const { return m_icon; }
    // The busy text while reading or importing, else empty.
    QString busyText() const;
    // The reason the last import did not work, while it shows.
    QString error() const;
    const ReviewSelection& selection() const { return m_selection; }
    bool foldersLoaded() const { return m_folders.has_value(); }

    QSize sizeHint() const override;
    int heightForWidth(int) const override { return sizeHint().height(); }

    // "Add": imports the selection; what happens then is the class comment's.
    QCoro::Task<void> add();
    QCoro::Task<void> discard();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void follow();
    void build();
    void addRows(QTreeWidgetItem* parent, const link::ShareNode& node, const QString& path);
    void refreshChecks();
    void refreshCounts();
    void showFolders(std::vector<FolderNode> folders);
    void chooseIcon(const QString& id);
    void pressAdd();
    void setError(const QString& text);
    QCoro::Task<void> loadFolders();

    std::shared_ptr<SharingFlow> m_flow;
    link::SharedPayload m_payload;
    ReviewSelection m_selection;
    bool m_built = false;
    bool m_importing = false;
    bool m_finished = false;
    bool m_shownOnce = false;
    bool m_filling = false;
    std::optional<std::vector<FolderNode>> m_folders;
    std::optional<std::string> m_destinationId;
    QString m_icon;
    QString m_lastError;
    std::map<QTreeWidgetItem*, const link::ShareNode*> m_nodes;
    std::map<QString, QTreeWidgetItem*> m_paths;
    QStackedWidget* m_pages = nullptr;
    QLabel* m_busy = nullptr;
    QLabel* m_busyNote = nullptr;
    QLabel* m_count = nullptr;
    QTreeWidget* m_rows = nullptr;
    QProgressBar* m_loadingFolders = nullptr;
    QLabel* m_destinationLabel = nullptr;
    QComboBox* m_destination = nullptr;
    ToggleSwitch* m_switch = nullptr;
    QWidget* m_newFolder = nullptr;
    QLineEdit* m_name = nullptr;
    QButtonGroup* m_icons = nullptr;
    QLabel* m_error = nullptr;
    QPushButton* m_discard = nullptr;
    QPushButton* m_add = nullptr;
};

// Opens the review sheet over `anchor`'s window; completes when it closes.
QCoro::Task<void> showReceiveReview(QWidget* anchor, std::shared_ptr<SharingFlow> flow);

}  // namespace ostrel
