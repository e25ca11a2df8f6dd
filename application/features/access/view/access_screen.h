#pragma once

#include <QString>
#include <QWidget>

#include <optional>
#include <set>
#include <string>

#ifndef Q_MOC_RUN  // moc cannot parse the coroutine headers
#include <QCoro/QCoroTask>
#endif

#include "application/features/access/controller/access_rules.h"
#include "application/shared/typed_text.h"

class QAbstractButton;
class QLabel;
class QVBoxLayout;

namespace ostrel {

class AccessController;
template <class T>
class HolderWatch;

// "Access": for every profile the session can see, its unlock methods in two sections,
// ACCESS (passwords and PINs, decoy codes among them) and DURESS (delete-all codes), each
// row with its count and buttons to add and to remove a code. It never shows a stored
// code: removing asks for the code to remove, which the repository then identifies. It reads
// the codes and shows the outcomes; its holder does the work.
class AccessScreen : public QWidget {
    Q_OBJECT

public:
    static inline const QString kTitle = QStringLiteral("Access");
    static inline const QString kAccess = QStringLiteral("ACCESS");
    static inline const QString kDuress = QStringLiteral("DURESS");
    static inline const QString kDuressWarning = QStringLiteral(
        "A delete-all code destroys this vault at the speed of a normal unlock, so it cannot be told apart. Keep "
        "these separate from your real codes.");
    static inline const QString kNoneSet = QStringLiteral("None set");
    static inline const QString kAdded = QStringLiteral("Added.");
    static inline const QString kFailed = QStringLiteral("Something went wrong. Please try again.");
    static inline const QString kModeTitle = QStringLiteral("When this code is entered…");
    static inline const QString kDecoyMode = QStringLiteral("Show a decoy vault");
    static inline const QString kDecoyModeNote = QStringLiteral(
        "Opens a believable fake vault. Your real data stays hidden and safe, and your normal code still opens it.");
    static inline const QString kDeleteMode = QStringLiteral("Delete everything");
    static inline const QString kDeleteModeNote =
        QStringLiteral("Wipes this vault for good, then shows a fresh decoy. This cannot be undone.");

    // The watcher is taken as the screen's own.
    explicit AccessScreen(HolderWatch<AccessController>* access, QWidget* parent = nullptr);

    // The profiles shown, in order (a single profile is shown without a card).
    QStringList profiles() const;
    // The row of one form in one section of a profile ("section/form" object name), or null.
    QWidget* row(const std::string& profileId, bool duress, const std::string& form) const;
    // The card of a profile, or null for a bare body.
    QAbstractButton* cardHeader(const std::string& profileId) const;

    // What a row shows and offers.
    static QString countText(int count);

private:
    void rebuild();
    QWidget* body(const ProfileCredentials& profile, bool own, QWidget* parent);
    QWidget* section(const ProfileCredentials& profile, bool own, bool duress, QWidget* parent);
    QWidget* methodRow(const ProfileCredentials& profile, bool own, bool duress, const std::string& form,
                       QWidget* parent);
    QCoro::Task<> add(ProfileCredentials profile, bool own, bool duress, std::string form);
    QCoro::Task<> remove(ProfileCredentials profile, bool duress, std::string form);
    // Reads a code: the password dialog for the password form, the code entry sheet else.
    QCoro::Task<std::optional<TypedCode>> collect(const InputForm& form, bool confirm);
    QCoro::Task<std::optional<DuressMode>> pickDuressMode();
    void toast(const QString& text);

    HolderWatch<AccessController>* m_access = nullptr;
    QVBoxLayout* m_column = nullptr;
    // Profiles whose card is open.
    std::set<std::string> m_expanded;
    // A list has been shown (later reloads keep it until they are done).
    bool m_shown = false;
};

}  // namespace ostrel
