/*
 * Declares a section that adds a single action to the common card of rows. It has no switch and no
 * fields, so the inherited refresh() has nothing to update here.
 */
#pragma once

#include <QString>

#include <cstddef>

#include "application/features/settings/view/preference_section.h"

namespace ostrel {

// "Privacy", for the master: padding the vault file with decoy access records, after a
// confirmation.
class PrivacySection : public PreferenceSection {
    Q_OBJECT

public:
    // Serves as heading and as the key by which SettingsScreen::rows() finds this group.
    static inline const QString kPrivacy = QStringLiteral("Privacy");
    static inline const QString kObscure = QStringLiteral("Obscure metadata");
    static inline const QString kObscureNote = QStringLiteral(
        "Pad the database with decoy access records, so a stolen copy shows a false picture of how much you keep "
        "and what is shared.");
    static inline const QString kObscureQuestion = QStringLiteral("Obscure metadata?");
    static inline const QString kObscureText = QStringLiteral(
        "This adds permanent decoy access records that pad out the graph an attacker could read from a stolen "
        "database file. It does not change anything you see, and cannot be removed afterwards. Run it again any "
        "time to add more.");
    static inline const QString kObscureAction = QStringLiteral("Add decoy records");

    PrivacySection(PreferenceContext context, QWidget* parent);

    // "Added <n> decoy access records."
    static QString chaffAdded(std::size_t count);

private:
    // Returns at the first wait, while the confirmation is still open; the rest runs later and
    // does not touch this section, which a rebuild may have replaced by then.
    void obscureMetadata();
};

}  // namespace ostrel
