#pragma once

#include <QString>

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#ifndef Q_MOC_RUN  // moc cannot parse the coroutine headers
#include <QCoro/QCoroTask>
#endif

#include "application/data/profiles/profile.h"
#include "application/features/vault/view/vault_screen_texts.h"
#include "application/shared/confirm_dialog.h"
#include "application/shared/sheet_host.h"

class QRadioButton;

namespace ostrel {

// The sheet that asks which profile the selected items go to; answers the profile's
// position in the list it was given.
class ProfileChoiceSheet : public Sheet {
    Q_OBJECT

public:
    static inline const QString kHeading = QStringLiteral("Add the selected items to…");

    explicit ProfileChoiceSheet(const std::vector<Profile>& profiles);
};

// "How much to share?": how many of the folders around one secret the profile may see,
// as containers. Starts on the whole path.
class ShareDepthDialog : public ConfirmDialog {
    Q_OBJECT

public:
    static inline const QString kTitle = QStringLiteral("How much to share?");
    static inline const QString kShare = QStringLiteral("Share");
    static inline const QString kSees =
        QStringLiteral(" will see the folders you include, as containers — not their other contents.");

    ShareDepthDialog(std::vector<PathFolder> path, const QString& profileName, QWidget* parent);

    const std::vector<QRadioButton*>& choices() const { return m_choices; }
    // The folders of the depth chosen now.
    std::set<std::string> chosenFolders() const;

private:
    std::vector<PathFolder> m_path;
    std::vector<QRadioButton*> m_choices;
};

// Asks with the sheet above over `anchor`; the chosen profile, none when dismissed.
QCoro::Task<std::optional<Profile>> chooseProfile(QWidget* anchor, std::vector<Profile> profiles);
// Asks with the dialog above; the folders to include, none when cancelled or dismissed.
QCoro::Task<std::optional<std::set<std::string>>> askShareDepth(QWidget* parent, std::vector<PathFolder> path,
                                                               QString profileName);

}  // namespace ostrel
