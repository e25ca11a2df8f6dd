#pragma once

#include <QObject>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "application/data/profiles/profile.h"
#include "application/features/vault/view/vault_page_choice.h"
#include "application/features/vault/view/vault_screen_texts.h"

class QStackedWidget;

namespace ostrel {

class ProfileTabPage;
class VaultItemRoutes;
class VaultTree;

// The master's profile tabs on the vault screen: one page per listed profile after the
// own tree's pages, and which of them shows.
class VaultProfilePages : public QObject {
    Q_OBJECT

public:
    // The tree of one profile tab, and what keeps its handle alive (the page takes it).
    struct ProfileTree {
        std::shared_ptr<VaultTree> tree;
        QObject* keepAlive = nullptr;
    };
    using ProfileTrees = std::function<ProfileTree(const std::string& profileId)>;

    // The pages go into `tabPages`, after the own tree's.
    VaultProfilePages(QStackedWidget* tabPages, std::shared_ptr<VaultItemRoutes> items,
                      QObject* parent = nullptr);

    // Where profile tabs get their trees; unset shows no profile pages.
    void setProfileTrees(ProfileTrees trees);
    // The listed profiles (the master's left out), one page each, and the tab to show.
    // Pages of profiles still listed are kept as they are.
    void showProfiles(std::vector<Profile> profiles, std::optional<std::string> activeTabId);
    // The page of a listed profile, or null.
    ProfileTabPage* profilePage(const std::string& profileId) const;
    const VaultPageChoice& choice() const { return m_choice; }

signals:
    // A page was made for a newly listed profile.
    void pageMade(ProfileTabPage* page);

private:
    void rebuildProfilePages();

    QStackedWidget* m_tabPages;
    std::shared_ptr<VaultItemRoutes> m_items;
    ProfileTrees m_profileTrees;
    std::vector<Profile> m_profiles;
    std::optional<std::string> m_activeTabId;
    std::vector<ProfileTabPage*> m_profilePages;
    VaultPageChoice m_choice{0, VaultScreenTexts::kTitle, false};
};

}  // namespace ostrel
