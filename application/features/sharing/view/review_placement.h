#pragma once

#include <QString>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "application/features/vault/controller/tree_query_types.h"

class QButtonGroup;
class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QToolButton;
class QVBoxLayout;
class QWidget;

namespace ostrel {

class ToggleSwitch;

// Where the review's import goes: the folder it is added to, or a new folder inside that
// one with a name and an icon. Its widgets go into the review's column; `changed` is told
// after every choice.
class ReviewPlacement {
public:
    ReviewPlacement(QWidget* owner, QVBoxLayout* column, std::function<void()> changed);

    QComboBox* destinations() const { return m_destination; }
    QLabel* destinationLabel() const { return m_destinationLabel; }
    ToggleSwitch* newFolderSwitch() const { return m_switch; }
    QLineEdit* newFolderName() const { return m_name; }
    QToolButton* iconChoice(const QString& id) const;
    QString chosenIcon() const { return m_icon; }
    bool foldersLoaded() const { return m_folders.has_value(); }

    // The folders an import can go into, in pre-order with their depth; the first one is
    // chosen unless one was.
    void showFolders(std::vector<FolderNode> folders);
    const std::optional<std::string>& destinationId() const { return m_destinationId; }
    // The name of the new folder asked for, or nothing when none is.
    std::optional<std::string> newFolder() const;
    // A folder is chosen, and a new folder asked for has a name.
    bool complete() const;

private:
    void chooseIcon(const QString& id);

    std::function<void()> m_changed;
    std::optional<std::vector<FolderNode>> m_folders;
    std::optional<std::string> m_destinationId;
    QString m_icon;
    bool m_filling = false;
    QProgressBar* m_loadingFolders = nullptr;
    QLabel* m_destinationLabel = nullptr;
    QComboBox* m_destination = nullptr;
    ToggleSwitch* m_switch = nullptr;
    QWidget* m_newFolder = nullptr;
    QLineEdit* m_name = nullptr;
    QButtonGroup* m_icons = nullptr;
};

}  // namespace ostrel
