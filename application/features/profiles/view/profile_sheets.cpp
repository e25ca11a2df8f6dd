/*
 * Builds the sheets that create and edit a profile, on a shared base that lays out the form and
 * holds the chosen icon, colour, busy flag and error line. The action button and Return in the
 * name field both lead to the virtual submit(), which checks the input, sets the sheet busy and
 * starts a coroutine under failingWith() and detach(). That coroutine calls the manager and closes
 * the sheet with answer(true), while a failure goes through fail() and leaves the form ready for
 * another try. The two functions at the end put a sheet on screen and wait for it.
 */
#include "application/features/profiles/view/profile_sheets.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include "application/core/async/detach.h"
#include "application/features/appearance/view/color_field.h"
#include "application/features/profiles/controller/profiles_manager.h"
#include "application/features/profiles/controller/profiles_repository.h"
#include "application/shared/case_validator.h"
#include "application/shared/obscured_field.h"
#include "application/shared/profile_icons.h"
#include "application/shared/profile_widgets.h"
#include "application/theme/ostrel_theme.h"

namespace ostrel {

namespace {

QLabel* heading(const QString& text) {
    auto* label = new QLabel(text);
    OstrelTypography::apply(label, OstrelTheme::current().text.titleSmall);
    return label;
}

}  // namespace

// A password of one space passes if the confirmation matches, while a name of one space counts as
// missing. With both name and password empty, the name is reported.
std::optional<QString> newProfileError(const QString& name, const QString& password, const QString& confirmation) {
    if (name.trimmed().isEmpty()) return ProfileSheetBase::kNameMissing;
    if (password.isEmpty()) return QStringLiteral("Set a password for this profile");
    if (confirmation != password) return QStringLiteral("The passwords do not match");
    return std::nullopt;
}

ProfileSheetBase::ProfileSheetBase(std::shared_ptr<ProfilesManager> manager, const QString& title,
                                   const QString& action, QString iconId, QString colorValue,
                                   std::shared_ptr<Settings> settings, QWidget* parent)
    : Sheet(parent), m_manager(std::move(manager)), m_iconId(std::move(iconId)), m_color(std::move(colorValue)),
      m_actionText(action) {
    setAccessibleName(title);
    const OstrelTheme& theme = OstrelTheme::current();
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    auto* body = new QWidget;
    m_body = body;
    body->setAutoFillBackground(false);
    auto* layout = new QVBoxLayout(body);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(12);

    auto* top = new QHBoxLayout;
    top->setSpacing(12);
    // Previews the current choice: the icon and colour callbacks below both redraw it from
    // m_iconId and m_color.
    m_avatar = new ProfileAvatar(m_iconId, m_color);
    top->addWidget(m_avatar);
    auto* titleLabel = new QLabel(title);
    OstrelTypography::apply(titleLabel, theme.text.titleLarge);
    top->addWidget(titleLabel, 1);
    layout->addLayout(top);

    m_name = new QLineEdit;
    m_name->setPlaceholderText(kName);
    m_name->setAccessibleName(kName);
    m_name->setValidator(new CaseValidator(CaseValidator::Mode::Title, m_name));
    layout->addWidget(m_name);
    // Stays hidden until addBelowName() fills it, because the layout skips hidden widgets and so
    // leaves no double gap under the name.
    m_extra = new QWidget;
    auto* extra = new QVBoxLayout(m_extra);
    extra->setContentsMargins(0, 0, 0, 0);
    extra->setSpacing(12);
    m_extra->hide();
    layout->addWidget(m_extra);

    layout->addWidget(heading(kIcon));
    m_icons = new IconPicker(m_iconId);
    layout->addWidget(m_icons);
    connect(m_icons, &IconPicker::chosen, this, [this](const QString& id) {
        m_iconId = id;
        m_avatar->set(m_iconId, m_color);
    });
    layout->addWidget(heading(kColour));
    // m_color is what the subclasses read back through colorValue() when they save. The "None"
    // option carries the same null string a new profile starts with, so a picked colour can be
    // undone.
    m_colors = new ColorField(
        QStringLiteral("profile"), m_color,
        [this](const QString& value) {
            m_color = value;
            m_colors->setValue(value);
            m_avatar->set(m_iconId, m_color);
        },
        {ColorOption{QString(), QStringLiteral("None"), std::nullopt, false, std::nullopt}}, std::move(settings));
    m_colors->setAccessibleName(kColour);
    layout->addWidget(m_colors);
    m_note = new QWidget;
    auto* note = new QVBoxLayout(m_note);
    note->setContentsMargins(0, 0, 0, 0);
    m_note->hide();
    layout->addWidget(m_note);

    m_error = new QLabel;
    m_error->setWordWrap(true);
    OstrelTypography::apply(m_error, theme.text.bodySmall.withTone(Tone::Danger));
    m_error->hide();
    layout->addWidget(m_error);

    m_action = new QPushButton(action);
    // Set apart from the label so that the button keeps a name for assistive tools while setBusy()
    // blanks its text.
    m_action->setAccessibleName(action);
    setRole(m_action, WidgetRole::FilledButton);
    layout->addWidget(m_action);
    connect(m_action, &QPushButton::clicked, this, [this] { submit(); });
    // Return does not pass through the button, so disabling the button does not stop it. Each
    // submit() therefore tests isBusy() itself.
    connect(m_name, &QLineEdit::returnPressed, this, [this] { submit(); });

    // Handed over once the body has its layout and children, as QScrollArea expects.
    scroll->setWidget(body);
    outer->addWidget(scroll);
}

// QScrollArea caps its own size hint, so the size is taken from the body inside it. A body of 400
// by 600 gives 400 by 602.
QSize ProfileSheetBase::sizeHint() const {
    const QSize content = m_body->sizeHint();
    return QSize(content.width(), content.height() + 2);
}

// isHidden() looks at the label's own flag, so an error is reported even while the sheet is not on
// screen, where isVisible() would be false.
QString ProfileSheetBase::error() const { return m_error->isHidden() ? QString() : m_error->text(); }

// The layout gives the widget a new parent, so the sheet owns it from here on.
void ProfileSheetBase::addBelowName(QWidget* widget) {
    m_extra->layout()->addWidget(widget);
    m_extra->show();
}

void ProfileSheetBase::addFooterNote(QWidget* widget) {
    m_note->layout()->addWidget(widget);
    m_note->show();
}

// Calls must alternate: every true adds a ring, and false deletes just one. Turning it off with no
// ring present is harmless.
void ProfileSheetBase::setBusy(bool busy) {
    m_busy = busy;
    m_action->setEnabled(!busy);
    // While busy the button shows a small progress indicator instead of its label.
    m_action->setText(busy ? QString() : m_actionText);
    if (busy) {
        auto* spinner = new BusyRing(20, m_action);
        spinner->setObjectName(QStringLiteral("busy"));
        // Centres the 20 pixel ring by the button's present size: a button of 200 by 40 puts it at
        // (90, 10). It does not follow a later resize.
        spinner->move((m_action->width() - 20) / 2, (m_action->height() - 20) / 2);
        spinner->show();
    } else if (auto* spinner = m_action->findChild<QWidget*>(QStringLiteral("busy"))) {
        delete spinner;
    }
}

void ProfileSheetBase::setError(const QString& text) {
    m_error->setText(text);
    m_error->setVisible(!text.isEmpty());
}

void ProfileSheetBase::fail(const QString& text) {
    setBusy(false);
    setError(text);
}

// `work` is already running when it arrives, since QCoro tasks start at once. Whatever it threw is
// kept in the task and comes out at the co_await here.
QCoro::Task<void> ProfileSheetBase::failingWith(QCoro::Task<void> work, QString failure) {
    QPointer<QObject> self(this);
    try {
        co_await std::move(work);
    } catch (const OwnerGone&) {
        // Passed on ahead of the catch-all, so that the sheet's going is not reported as a
        // failure.
        throw;
    } catch (...) {
        // The sheet may have been destroyed during the wait, and fail() touches its widgets.
        if (self) fail(failure);
    }
}

void ProfileSheetBase::showEvent(QShowEvent* event) {
    Sheet::showEvent(event);
    // Waits for the event loop so that the focus is set after the show has been handled. With the
    // field as context, the call is dropped if the field goes first.
    QTimer::singleShot(0, m_name, [field = m_name] { field->setFocus(); });
}

CreateProfileSheet::CreateProfileSheet(std::shared_ptr<ProfilesManager> manager, std::shared_ptr<Settings> settings,
                                       QWidget* parent)
    : ProfileSheetBase(std::move(manager), kTitle, kCreate, QString::fromStdString(ProfileIcons::random()), QString(),
                       std::move(settings), parent) {
    m_password = new ObscuredField(kPasswordHint, kPassword);
    m_password->lineEdit()->setAccessibleName(kPassword);
    m_password->lineEdit()->setText(roomForTypedText());
    m_confirmation = new ObscuredField(QString(), kConfirm);
    m_confirmation->lineEdit()->setAccessibleName(kConfirm);
    m_confirmation->lineEdit()->setText(roomForTypedText());
    // The password goes on as the self-wiping secret only; the fields, its only other
    // holders, are zeroed as the sheet goes (kept until then for another try).
    connect(this, &Sheet::closed, this, &CreateProfileSheet::wipeFields);
    addBelowName(m_password);
    addBelowName(m_confirmation);
    auto* note = new QWidget;
    auto* noteLayout = new QVBoxLayout(note);
    noteLayout->setContentsMargins(0, 0, 0, 0);
    noteLayout->addWidget(heading(kSharing));
    auto* text = new QLabel(kSharingNote);
    text->setWordWrap(true);
    OstrelTypography::apply(text, OstrelTheme::current().text.bodySmall.withTone(Tone::Muted));
    noteLayout->addWidget(text);
    addFooterNote(note);
}

// Checks the fields, then starts create() without waiting for it.
void CreateProfileSheet::submit() {
    if (isBusy()) return;
    // Declared outside the block so that the plain `typed` string ends with the block, before the
    // work starts, and the shared PasswordSecret is what goes on.
    TypedCode password;
    {
        const QString typed = m_password->text();
        if (const std::optional<QString> wrong = newProfileError(nameField()->text(), typed, m_confirmation->text())) {
            setError(*wrong);
            return;
        }
        password = std::make_shared<const crypto::PasswordSecret>(typedSecretOf(typed));
    }
    // Must come before create(), which runs at once up to its first real wait: a fail() in there
    // would otherwise be undone by this call.
    setBusy(true);
    setError(QString());
    // newProfileError() trims only for its check, so the name is trimmed again here: " Work " is
    // created as "Work".
    QCoro::Task<void> creating = create(nameField()->text().trimmed(), std::move(password));
    detach(this, failingWith(std::move(creating), kCouldNotCreate));
}

// Also covers a sheet destroyed without closing first. The fields still exist here, as QWidget
// deletes its children after this body has run.
CreateProfileSheet::~CreateProfileSheet() { wipeFields(); }

void CreateProfileSheet::wipeFields() {
    wipeTypedField(*m_password->lineEdit());
    wipeTypedField(*m_confirmation->lineEdit());
}

// Both parameters are taken by value so that they live in the coroutine across its waits.
QCoro::Task<void> CreateProfileSheet::create(QString name, TypedCode password) {
    QPointer<QObject> self(this);
    ProfilesServices& services = m_manager->services();
    QCoro::Task<std::shared_ptr<ProfilesRepository>> getting = services.repository();
    std::shared_ptr<ProfilesRepository> repository = co_await whileAlive(self, std::move(getting));
    const std::shared_ptr<const crypto::VaultSession> session = services.session();
    // Without a session there is nothing to check against: the sheet stops being busy and shows no
    // message.
    if (!session) {
        fail(QString());
        co_return;
    }
    // The pointer held in `session` keeps the dereferenced session alive through this wait. The
    // secret is copied because it is needed again for the creation below.
    QCoro::Task<std::optional<CredentialConflict>> asking = repository->passwordConflict(password->copy(), *session);
    const std::optional<CredentialConflict> conflict = co_await whileAlive(self, std::move(asking));
    if (conflict) {
        fail(QString::fromStdString(conflict->describe(true)));
        co_return;
    }
    // A local owner keeps the manager alive during the wait even if the sheet, and m_manager with
    // it, goes.
    std::shared_ptr<ProfilesManager> manager = m_manager;
    QCoro::Task<void> creating =
        manager->create(name.toStdString(), password->copy(), iconId().toStdString(), colorValue().toStdString());
    co_await whileAlive(self, std::move(creating));
    answer(true);
}

// The base is initialised before m_profile, so the icon and colour are read from `profile` before
// it is moved away.
EditProfileSheet::EditProfileSheet(std::shared_ptr<ProfilesManager> manager, Profile profile,
                                   std::shared_ptr<Settings> settings, QWidget* parent)
    : ProfileSheetBase(std::move(manager), kTitle, kSave, QString::fromStdString(profile.iconId),
                       QString::fromStdString(profile.colorId), std::move(settings), parent),
      m_profile(std::move(profile)) {
    nameField()->setText(QString::fromStdString(m_profile.name));
}

// Follows the same order as the create sheet, with the name as the one thing to check.
void EditProfileSheet::submit() {
    if (isBusy()) return;
    const QString name = nameField()->text().trimmed();
    if (name.isEmpty()) {
        setError(kNameMissing);
        return;
    }
    setBusy(true);
    setError(QString());
    QCoro::Task<void> saving = save(name);
    detach(this, failingWith(std::move(saving), kCouldNotSave));
}

// The id comes from the profile the sheet was opened with; the name, icon and colour come from the
// form.
QCoro::Task<void> EditProfileSheet::save(QString name) {
    QPointer<QObject> self(this);
    std::shared_ptr<ProfilesManager> manager = m_manager;
    QCoro::Task<void> saving =
        manager->edit(m_profile.id, name.toStdString(), iconId().toStdString(), colorValue().toStdString());
    co_await whileAlive(self, std::move(saving));
    answer(true);
}

// The answer is dropped, so a caller cannot tell a created profile from a dismissed sheet.
QCoro::Task<void> showCreateProfileSheet(QWidget* anchor, std::shared_ptr<ProfilesManager> manager,
                                         std::shared_ptr<Settings> settings) {
    QCoro::Task<std::optional<bool>> showing =
        showSheet<bool>(anchor, new CreateProfileSheet(std::move(manager), std::move(settings)));
    co_await std::move(showing);
}

QCoro::Task<void> showEditProfileSheet(QWidget* anchor, std::shared_ptr<ProfilesManager> manager, Profile profile,
                                       std::shared_ptr<Settings> settings) {
    QCoro::Task<std::optional<bool>> showing =
        showSheet<bool>(anchor, new EditProfileSheet(std::move(manager), std::move(profile), std::move(settings)));
    co_await std::move(showing);
}

}  // namespace ostrel
