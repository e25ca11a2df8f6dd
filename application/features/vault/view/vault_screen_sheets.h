#pragma once

#include <QString>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#ifndef Q_MOC_RUN  // moc cannot parse the coroutine headers
#include <QCoro/QCoroTask>
#endif

#include "application/data/profiles/profile.h"

namespace ostrel {

struct TreeRow;
struct VaultScreenContext;

// The sheets and dialogs the vault screen opens over itself, and the work each one leads
// to on the own tree: search, sort, renaming and deleting, moving or copying, sharing,
// adding the selection to a profile, the "More" menu's later screens and turning
// biometric unlock off. Each does nothing while no tree is bound.
class VaultScreenSheets {
public:
    // The profiles the master may add selected items to.
    using ProfileChoices = std::function<QCoro::Task<std::vector<Profile>>()>;

    explicit VaultScreenSheets(VaultScreenContext& context);

    void openSearch();
    void openSortDialog();
    void renameFolder(const std::string& folderId);
    void deleteFolder(const std::string& folderId);
    // Asks before deleting the one row.
    void deleteRow(const TreeRow& row);
    void deleteSelected(std::size_t count);
    void share();
    void chooseDestination(const TreeRow& row, const std::string& destinationId);
    void openMenuEntry(const QString& label);
    void disableBiometrics();

    bool offersProfiles() const { return static_cast<bool>(m_profileChoices); }
    void setProfileChoices(ProfileChoices choices) { m_profileChoices = std::move(choices); }
    // Asks for a profile and, for one secret in folders, how many of them the profile may
    // see, then adds the selection and says how it went.
    void addSelectionToProfile();

private:
    VaultScreenContext& m_context;
    ProfileChoices m_profileChoices;
};

}  // namespace ostrel
