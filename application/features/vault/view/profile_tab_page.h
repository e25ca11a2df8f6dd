#pragma once

#include <QWidget>

#include <memory>
#include <string>

#include "application/features/vault/view/centred_page.h"
#include "application/features/vault/view/tree_drop_decision.h"

class QLabel;
class QPushButton;
class QStackedWidget;

namespace ostrel {

class VaultItemRoutes;
class VaultTree;
class VaultTreeList;

// The body of one profile tab: the master's view of what the profile can open, as its
// loading, error, empty or tree page, with its own "Add item" (top level of the profile)
// unless that tree is in selection mode. The page stays built while other tabs show, so
// its scroll position and open folders survive a switch away and back. The empty page
// takes rows dragged out of other trees: they go to the top level of the profile.
class ProfileTabPage : public QWidget {
    Q_OBJECT

public:
    using Page = TreePage;

    static inline const QString kCouldNotOpen = QStringLiteral("Could not open this profile");
    static inline const QString kNothingShared =
        QStringLiteral("Nothing shared with this profile yet.");
    static inline const QString kDragHere = QStringLiteral("Drag items here from My vault.");

    // `keepAlive` holds the tree's handle while the page lives; the page takes it.
    ProfileTabPage(std::string profileId, std::shared_ptr<VaultTree> tree, QObject* keepAlive,
                   std::shared_ptr<VaultItemRoutes> items, QWidget* parent = nullptr);

    const std::string& profileId() const { return m_profileId; }
    const std::shared_ptr<VaultTree>& tree() const { return m_tree; }
    VaultTreeList* treeList() const { return m_list; }
    QPushButton* addButton() const { return m_addButton; }
    Page page() const { return m_page; }
    // The page shown while nothing is shared with the profile.
    QWidget* emptyPage() const { return m_empty; }

signals:
    // A row was dropped on the empty page.
    void folderShareRequested(const tree_drop::FolderShare& share);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void refresh();
    void placeAddButton();

    std::string m_profileId;
    std::shared_ptr<VaultTree> m_tree;
    std::shared_ptr<VaultItemRoutes> m_items;
    QStackedWidget* m_pages = nullptr;
    QLabel* m_errorText = nullptr;
    QWidget* m_empty = nullptr;
    VaultTreeList* m_list = nullptr;
    QPushButton* m_addButton = nullptr;
    Page m_page = Page::Loading;
};

}  // namespace ostrel
