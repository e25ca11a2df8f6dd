#pragma once

#include <QString>

#include <memory>
#include <optional>

#include "application/data/profiles/profile.h"
#include "application/shared/sheet_host.h"
#include "application/shared/typed_text.h"

#ifndef Q_MOC_RUN  // moc cannot parse the coroutine headers
#include <QCoro/QCoroTask>
#endif

class QLabel;
class QLineEdit;
class QPushButton;

namespace ostrel {

class ColorField;
class IconPicker;
class ObscuredField;
class ProfileAvatar;
class ProfilesManager;
class Settings;

// What is wrong with a new profile's name and passwords, checked in that order; none
// when nothing is. The name is trimmed, the password is taken as typed.
std::optional<QString> newProfileError(const QString& name, const QString& password, const QString& confirmation);

// The parts both profile sheets share: the avatar and title, the name field, the icon
// picker, the colour choice, the error line and the action button.
class ProfileSheetBase : public Sheet {
    Q_OBJECT

public:
    static inline const QString kName = QStringLiteral("Name");
    static inline const QString kIcon = QStringLiteral("Icon");
    static inline const QString kColour = QStringLiteral("Colour");
    static inline const QString kNameMissing = QStringLiteral("Give the profile a name");

    QLineEdit* nameField() const { return m_name; }
    IconPicker* iconPicker() const { return m_icons; }
    ColorField* colorField() const { return m_colors; }
    QPushButton* actionButton() const { return m_action; }
    // The error shown, empty when none.
    QString error() const;
    bool isBusy() const { return m_busy; }
    const QString& iconId() const { return m_iconId; }
    const QString& colorValue() const { return m_color; }
    // As tall as everything in it, so the host gives it the height it has.
    QSize sizeHint() const override;

protected:
    // `settings` keeps the colour field's recent colours; without it none are shown.
    ProfileSheetBase(std::shared_ptr<ProfilesManager> manager, const QString& title, const QString& action,
                     QString iconId, QString colorValue, std::shared_ptr<Settings> settings, QWidget* parent);
    // Where the sheet's own fields go, between the name and the icon.
    void addBelowName(QWidget* widget);
    void addFooterNote(QWidget* widget);
    void setBusy(bool busy);
    void setError(const QString& text);
    // Stops being busy and shows `text` (nothing when empty), for another try.
    void fail(const QString& text);
    // Runs the sheet's work (which answers the sheet once done); should it fail while the
    // sheet is still shown, the sheet fails with `failure`. The sheet's going ends it quietly.
    QCoro::Task<void> failingWith(QCoro::Task<void> work, QString failure);
    void showEvent(QShowEvent* event) override;
    virtual void submit() = 0;

    std::shared_ptr<ProfilesManager> m_manager;

private:
    QString m_iconId;
    QString m_color;
    QWidget* m_body = nullptr;
    ProfileAvatar* m_avatar = nullptr;
    QLineEdit* m_name = nullptr;
    QWidget* m_extra = nullptr;
    IconPicker* m_icons = nullptr;
    ColorField* m_colors = nullptr;
    QWidget* m_note = nullptr;
    QLabel* m_error = nullptr;
    QPushButton* m_action = nullptr;
    QString m_actionText;
    bool m_busy = false;
};

// Creates a profile: name, password twice, icon (drawn at random), colour (none).
class CreateProfileSheet : public ProfileSheetBase {
    Q_OBJECT

public:
    static inline const QString kTitle = QStringLiteral("New profile");
    static inline const QString kPassword = QStringLiteral("Profile password");
    static inline const QString kPasswordHint = QStringLiteral("Used to open this profile");
    static inline const QString kConfirm = QStringLiteral("Confirm password");
    static inline const QString kSharing = QStringLiteral("Sharing");
    static inline const QString kSharingNote = QStringLiteral(
        "A new profile starts empty. Share individual secrets and folders with it afterwards — select items in "
        "your vault and choose \"Add to profile\".");
    static inline const QString kCreate = QStringLiteral("Create profile");
    static inline const QString kCouldNotCreate = QStringLiteral("Could not create the profile");

    explicit CreateProfileSheet(std::shared_ptr<ProfilesManager> manager, std::shared_ptr<Settings> settings = nullptr,
                                QWidget* parent = nullptr);
    ~CreateProfileSheet() override;

    ObscuredField* passwordField() const { return m_password; }
    ObscuredField* confirmationField() const { return m_confirmation; }

protected:
    void submit() override;

private:
    QCoro::Task<void> create(QString name, TypedCode password);
    void wipeFields();

    ObscuredField* m_password = nullptr;
    ObscuredField* m_confirmation = nullptr;
};

// Changes a profile's name, icon and colour. An icon id not in the catalogue is kept
// unless another is picked.
class EditProfileSheet : public ProfileSheetBase {
    Q_OBJECT

public:
    static inline const QString kTitle = QStringLiteral("Edit profile");
    static inline const QString kSave = QStringLiteral("Save");
    static inline const QString kCouldNotSave = QStringLiteral("Could not save the changes");

    EditProfileSheet(std::shared_ptr<ProfilesManager> manager, Profile profile,
                     std::shared_ptr<Settings> settings = nullptr, QWidget* parent = nullptr);

protected:
    void submit() override;

private:
    QCoro::Task<void> save(QString name);

    Profile m_profile;
};

// Open the sheets over `anchor`; each completes when its sheet closes.
QCoro::Task<void> showCreateProfileSheet(QWidget* anchor, std::shared_ptr<ProfilesManager> manager,
                                         std::shared_ptr<Settings> settings = nullptr);
QCoro::Task<void> showEditProfileSheet(QWidget* anchor, std::shared_ptr<ProfilesManager> manager, Profile profile,
                                       std::shared_ptr<Settings> settings = nullptr);

}  // namespace ostrel
