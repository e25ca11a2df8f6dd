#pragma once

#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#ifndef Q_MOC_RUN  // moc cannot parse the coroutine and crypto headers
#include <QCoro/QCoroTask>
#endif

#include "application/features/secret/controller/deletion_plan.h"
#include "application/shared/sheet_host.h"

class QLabel;
class QListView;
class QProgressBar;
class QPushButton;

namespace ostrel {

class DeleteChoiceModel;
class VaultTree;

// How the master deletes: the chosen items expanded into their secrets, and for each one
// "everywhere" or only out of some of the profiles that can open it. Answers true once
// the choices were applied.
class DeleteSheet : public Sheet {
    Q_OBJECT

public:
    // After the deletions: the profiles that could open any of the secrets, and the secrets.
    using Applied = std::function<void(const std::set<std::string>& profileIds, const std::vector<std::string>& secretIds)>;

    static inline const QString kChoices = QStringLiteral("Where each item is deleted from");
    static inline const QString kEmptyFolder = QStringLiteral("This empty folder will be removed.");

    DeleteSheet(QPointer<VaultTree> tree, std::vector<std::string> nodeIds, QString label, Applied applied = {},
                QWidget* parent = nullptr);

    // None until the targets are loaded.
    const DeletionPlan* plan() const;
    DeleteChoiceModel* choices() const { return m_model; }
    QListView* choiceList() const { return m_list; }
    QPushButton* deleteButton() const { return m_delete; }
    QCoro::Task<void> apply();

private:
    QCoro::Task<void> load();
    void refreshButtons();
    void setBusy(bool busy);

    QPointer<VaultTree> m_tree;
    std::vector<std::string> m_nodeIds;
    QString m_label;
    Applied m_applied;
    bool m_busy = false;
    QLabel* m_note = nullptr;
    QProgressBar* m_progress = nullptr;
    DeleteChoiceModel* m_model = nullptr;
    QListView* m_list = nullptr;
    QLabel* m_empty = nullptr;
    QPushButton* m_cancel = nullptr;
    QPushButton* m_delete = nullptr;
};

// Opens the delete sheet; true when the deletions were applied.
QCoro::Task<bool> showDeleteSheet(QWidget* anchor, QPointer<VaultTree> tree, std::vector<std::string> nodeIds,
                                  QString label, DeleteSheet::Applied applied = {});

}  // namespace ostrel
