/*
 * Keeps the profile pages in a shared stacked widget in step with the listed profiles. Both
 * setters store their input and run rebuildProfilePages, which reuses pages by profile id, makes
 * missing ones through the tree factory, drops the rest and works out the choice. VaultPageChoice
 * counts profile pages from 1, so exactly one page has to be in the stack before them.
 */
#include "application/features/vault/view/vault_profile_pages.h"

#include <QStackedWidget>

#include <algorithm>

#include "application/features/vault/controller/vault_tree.h"
#include "application/features/vault/view/profile_tab_page.h"

namespace ostrel {

VaultProfilePages::VaultProfilePages(QStackedWidget* tabPages, std::shared_ptr<VaultItemRoutes> items,
                                     QObject* parent)
    : QObject(parent), m_tabPages(tabPages), m_items(std::move(items)) {}

// A new factory serves only profiles that have no page yet.
void VaultProfilePages::setProfileTrees(ProfileTrees trees) {
    m_profileTrees = std::move(trees);
    rebuildProfilePages();
}

void VaultProfilePages::showProfiles(std::vector<Profile> profiles,
                                     std::optional<std::string> activeTabId) {
    m_profiles = std::move(profiles);
    m_activeTabId = std::move(activeTabId);
    rebuildProfilePages();
}

ProfileTabPage* VaultProfilePages::profilePage(const std::string& profileId) const {
    for (ProfileTabPage* page : m_profilePages)
        if (page->profileId() == profileId) return page;
    return nullptr;
}

void VaultProfilePages::rebuildProfilePages() {
    // Pages of profiles still listed keep their widgets (and with them scroll and open
    // folders); the rest go, and new profiles get a page that starts loading at once.
    std::vector<ProfileTabPage*> pages;
    for (const Profile& profile : m_profiles) {
        // Searches the previous list, as m_profilePages isn't replaced until the loop is done.
        ProfileTabPage* page = profilePage(profile.id);
        if (!page && m_profileTrees) {
            ProfileTree made = m_profileTrees(profile.id);
            page = new ProfileTabPage(profile.id, std::move(made.tree), made.keepAlive,
                                      m_items);
            // At this point the page is neither in the stack nor found by profilePage.
            emit pageMade(page);
        }
        if (page) pages.push_back(page);
    }
    // Kept pages are taken out too and added again below, so that the stack follows the order of
    // the profiles even when that changed. removeWidget doesn't delete a page, hence the
    // deleteLater for those no longer listed.
    for (ProfileTabPage* page : m_profilePages) {
        m_tabPages->removeWidget(page);
        if (std::find(pages.begin(), pages.end(), page) == pages.end()) page->deleteLater();
    }
    m_profilePages = std::move(pages);
    for (ProfileTabPage* page : m_profilePages) m_tabPages->addWidget(page);
    // Without a page per listed profile the own tree shows.
    m_choice = m_profilePages.size() == m_profiles.size()
                   ? VaultPageChoice::of(m_activeTabId, m_profiles)
                   : VaultPageChoice::of(std::nullopt, {});
}

}  // namespace ostrel
