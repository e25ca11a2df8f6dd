#include "application/features/settings/view/settings_screen.h"

#include <QComboBox>
#include <QEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QProgressBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "application/core/async/detach.h"
#include "application/core/holder_watch.h"
#include "application/features/settings/controller/settings_screen_services.h"
#include "application/features/settings/view/factory_reset_dialog.h"
#include "application/shared/haptics.h"
#include "application/shared/profile_widgets.h"
#include "application/shared/secret_ui.h"
#include "application/shared/segmented_choice.h"
#include "application/shared/text_prompt_sheet.h"
#include "application/shared/toggle_switch.h"
#include "application/shell/settings/settings.h"
#include "application/theme/material_icons.h"
#include "application/theme/ostrel_theme.h"

namespace ostrel {

namespace {

constexpr char32_t kChevron = 0xE5CC, kLockGlyph = 0xE897, kArchiveGlyph = 0xE149, kPaletteGlyph = 0xE40A,
                   kEditGlyph = 0xE3C9, kKeyGlyph = 0xE73C, kAddGlyph = 0xE145, kMoreGlyph = 0xE5D4,
                   kDeleteForever = 0xE92B, kSystemGlyph = 0xE1B1, kLightGlyph = 0xE518, kDarkGlyph = 0xE51C;

QLabel* glyphLabel(char32_t glyph, Tone tone, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setPixmap(MaterialIcons::icon(glyph, tone).pixmap(22, 22));
    label->setFixedSize(24, 24);
    return label;
}

QString themeLabel(const std::string& mode) {
    if (mode == "light") return SettingsScreen::kLight;
    if (mode == "dark") return SettingsScreen::kDark;
    return SettingsScreen::kFollowSystem;
}

QString themeValue(const std::string& mode) {
    return mode == "light" || mode == "dark" ? QString::fromStdString(mode) : QStringLiteral("system");
}

}  // namespace

PreferenceRow::PreferenceRow(const QString& title, const QString& subtitle, QWidget* parent) : QAbstractButton(parent) {
    setText(title);
    setAccessibleName(title);
    const OstrelTypography& type = OstrelTheme::current().text;
    m_line = new QHBoxLayout(this);
    m_line->setContentsMargins(16, 10, 12, 10);
    m_line->setSpacing(12);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    m_title = textLabel(title, type.bodyLarge, this);
    m_title->setWordWrap(true);
    texts->addWidget(m_title);
    m_subtitle = textLabel(subtitle, type.bodySmall.withTone(Tone::Muted), this);
    m_subtitle->setWordWrap(true);
    m_subtitle->setVisible(!subtitle.isEmpty());
    texts->addWidget(m_subtitle);
    m_line->addLayout(texts, 1);
    setMinimumHeight(56);
}

QString PreferenceRow::title() const { return m_title->text(); }
QString PreferenceRow::subtitle() const { return m_subtitle->text(); }

void PreferenceRow::setSubtitle(const QString& text) {
    m_subtitle->setText(text);
    m_subtitle->setVisible(!text.isEmpty());
}

void PreferenceRow::setTrailing(QWidget* widget) {
    widget->setParent(this);
    m_line->addWidget(widget, 0, Qt::AlignVCenter);
}

void PreferenceRow::setLeading(QWidget* widget) {
    widget->setParent(this);
    m_line->insertWidget(0, widget, 0, Qt::AlignVCenter);
}

void PreferenceRow::setDanger(bool danger) {
    OstrelTypography::apply(m_title, OstrelTheme::current().text.bodyLarge.withTone(danger ? Tone::Danger : Tone::Text));
}

void PreferenceRow::paintEvent(QPaintEvent*) {
    if (!m_hovered && !hasFocus()) return;
    QPainter p(this);
    QColor wash = colors().text;
    wash.setAlphaF(hasFocus() ? 0.08f : 0.05f);
    p.fillRect(rect(), wash);
}

void PreferenceRow::enterEvent(QEnterEvent* event) {
    m_hovered = true;
    update();
    QAbstractButton::enterEvent(event);
}

void PreferenceRow::leaveEvent(QEvent* event) {
    m_hovered = false;
    update();
    QAbstractButton::leaveEvent(event);
}

QString SettingsScreen::chaffAdded(std::size_t count) {
    return QStringLiteral("Added %1 decoy access records.").arg(count);
}

SettingsScreen::SettingsScreen(Inputs inputs, QWidget* parent) : QWidget(parent), m_inputs(std::move(inputs)) {
    setObjectName(QStringLiteral("settingsScreen"));
    if (m_inputs.settings) {
        m_inputs.settings->setParent(this);
        connect(m_inputs.settings, &HolderWatchBase::changed, this, &SettingsScreen::refresh);
    }
    if (m_inputs.services) {
        m_inputs.services->setParent(this);
        connect(m_inputs.services, &SettingsScreenServices::changed, this, [this] {
            // The master flag decides which rows exist; the rest only changes texts.
            if (m_inputs.services->isMasterSession() != m_master) {
                rebuild();
            } else {
                QTimer::singleShot(0, this, [self = QPointer<SettingsScreen>(this)] {
                    if (self) self->refresh();
                });
            }
        });
    }
    m_column = pageColumn(this, kTitle);
    rebuild();
}

std::shared_ptr<Settings> SettingsScreen::settings() const {
    return m_inputs.settings ? m_inputs.settings->holder() : nullptr;
}

QWidget* SettingsScreen::group(const QString& title, const std::vector<QWidget*>& rows) {
    QWidget* host = m_column->parentWidget();
    auto* box = new QWidget(host);
    box->setObjectName(QStringLiteral("group-") + title);
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 12, 0, 0);
    layout->setSpacing(6);
    QLabel* heading = textLabel(title.toUpper(), OstrelTheme::current().text.labelMedium.withTone(Tone::Muted), box);
    heading->setContentsMargins(8, 0, 0, 0);
    layout->addWidget(heading);
    auto* panel = new QFrame(box);
    setRole(panel, WidgetRole::Card);
    auto* inner = new QVBoxLayout(panel);
    inner->setContentsMargins(0, 4, 0, 4);
    inner->setSpacing(0);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (i > 0) {
            auto* divider = new QFrame(panel);
            setRole(divider, WidgetRole::Divider);
            divider->setFixedHeight(1);
            inner->addWidget(divider);
        }
        rows[i]->setParent(panel);
        inner->addWidget(rows[i]);
    }
    layout->addWidget(panel);
    m_groups.emplace_back(title, rows);
    return box;
}

PreferenceRow* SettingsScreen::switchRow(const QString& title, const QString& note,
                                         std::function<bool(const AppSettings&)> read, std::function<void(bool)> write) {
    auto* row = new PreferenceRow(title, note);
    auto* toggle = new ToggleSwitch;
    toggle->setAccessibleName(title);
    row->setTrailing(toggle);
    // The switch follows what the holder publishes, not the click.
    auto flip = [this, toggle, read, write] {
        const std::shared_ptr<Settings> held = settings();
        const bool now = held ? read(held->valueOrDefaults()) : false;
        toggle->setChecked(now);
        write(!now);
    };
    connect(toggle, &QAbstractButton::clicked, this, flip);
    connect(row, &QAbstractButton::clicked, this, flip);
    m_switches.emplace_back(toggle, std::move(read));
    return row;
}

PreferenceRow* SettingsScreen::chevronRow(char32_t icon, const QString& title, const QString& note,
                                          std::function<void()> action) {
    auto* row = new PreferenceRow(title, note);
    row->setLeading(glyphLabel(icon, Tone::Muted, row));
    row->setTrailing(glyphLabel(kChevron, Tone::Muted, row));
    connect(row, &QAbstractButton::clicked, this, std::move(action));
    return row;
}

void SettingsScreen::rebuild() {
    clearLayout(m_column);
    m_groups.clear();
    m_switches.clear();
    m_profileMenus.clear();
    m_removalRow = nullptr;
    SettingsScreenServices* services = m_inputs.services;
    m_master = services && services->isMasterSession();
    QPointer<SettingsScreen> self(this);
    auto set = [this](auto setter) {
        return [this, setter](auto value) {
            if (std::shared_ptr<Settings> held = settings()) detach(this, setter(*held, value));
        };
    };

    // Profiles.
    m_profiles = new QWidget;
    auto* profileColumn = new QVBoxLayout(m_profiles);
    profileColumn->setContentsMargins(0, 0, 0, 0);
    profileColumn->setSpacing(0);
    m_column->addWidget(group(kProfiles, {m_profiles}));

    // Unlocking, archive.
    m_column->addWidget(group(kUnlocking, {chevronRow(kKeyGlyph, kAccess, m_master ? kAccessMaster : kAccessProfile,
                                                      [this] {
                                                          if (m_inputs.services) m_inputs.services->openAccess(this);
                                                      })}));
    m_column->addWidget(group(kArchive, {chevronRow(kArchiveGlyph, kArchived, kArchivedNote, [this] {
                                  if (m_inputs.services) m_inputs.services->openArchive(this);
                              })}));

    // This device.
    std::vector<QWidget*> device;
    m_deviceRow = new PreferenceRow(kThisDevice, kLoadingText);
    m_deviceRow->setTrailing(glyphLabel(kEditGlyph, Tone::Muted, m_deviceRow));
    connect(m_deviceRow, &QAbstractButton::clicked, this, &SettingsScreen::renameDevice);
    device.push_back(m_deviceRow);
    device.push_back(switchRow(kDiscoverable, kDiscoverableNote, [](const AppSettings& s) { return s.discoverable; },
                               set([](Settings& s, bool on) { return s.setDiscoverable(on); })));
    if (m_master) {
        m_removalRow = chevronRow(kLockGlyph, kRemovalPassword, kLoadingText, [this] {
            if (m_inputs.services) m_inputs.services->openRemovalPassword(this);
        });
        device.push_back(m_removalRow);
    }
    m_column->addWidget(group(kThisDevice, device));

    // Locking.
    m_autoLockRow = new PreferenceRow(kAutoLock, QString());
    m_autoLock = new QComboBox;
    m_autoLock->setAccessibleName(kAutoLock);
    m_autoLock->setFrame(false);
    for (AutoLockTimeout timeout : kAutoLockTimeouts)
        m_autoLock->addItem(QString::fromUtf8(autoLockLabel(timeout).data(), autoLockLabel(timeout).size()),
                            static_cast<int>(timeout));
    m_autoLockRow->setTrailing(m_autoLock);
    connect(m_autoLock, &QComboBox::activated, this, [this, set](int index) {
        set([](Settings& s, AutoLockTimeout t) { return s.setAutoLock(t); })(kAutoLockTimeouts[index]);
    });
    m_column->addWidget(group(
        kLocking, {m_autoLockRow, switchRow(kLockOnLeaving, kLockOnLeavingNote,
                                            [](const AppSettings& s) { return s.lockOnBackground; },
                                            set([](Settings& s, bool on) { return s.setLockOnBackground(on); }))}));

    // Appearance.
    std::vector<QWidget*> looks;
    m_themeRow = new PreferenceRow(kTheme, kFollowSystem);
    m_theme = new SegmentedChoice({{QStringLiteral("system"), QString(), kSystemGlyph, kFollowSystem},
                                   {QStringLiteral("light"), QString(), kLightGlyph, kLight},
                                   {QStringLiteral("dark"), QString(), kDarkGlyph, kDark}},
                                  QStringLiteral("system"));
    m_theme->setAccessibleName(kTheme);
    m_themeRow->setTrailing(m_theme);
    connect(m_theme, &SegmentedChoice::chosen, this, [this, set](const QString& mode) {
        set([](Settings& s, std::string m) { return s.setThemeMode(std::move(m)); })(mode.toStdString());
    });
    looks.push_back(m_themeRow);
    looks.push_back(chevronRow(kPaletteGlyph, kColour, kColourNote, [this] {
        if (m_inputs.services) m_inputs.services->openAppearance(this);
    }));
    looks.push_back(switchRow(kMasked, kMaskedNote, [](const AppSettings& s) { return s.maskedByDefault; },
                              set([](Settings& s, bool on) { return s.setMaskedByDefault(on); })));
    looks.push_back(switchRow(kSplash, kSplashNote, [](const AppSettings& s) { return s.splashEnabled; },
                              set([](Settings& s, bool on) { return s.setSplashEnabled(on); })));
    looks.push_back(switchRow(kHaptics, kHapticsNote, [](const AppSettings& s) { return s.hapticsEnabled; },
                              [this, set](bool on) {
                                  // The click that says "this is what it feels like", although
                                  // haptics were off until now.
                                  if (on) Haptics::selectionClick();
                                  set([](Settings& s, bool value) { return s.setHapticsEnabled(value); })(on);
                              }));
    if (m_master) {
        looks.push_back(switchRow(kProfileTags, kProfileTagsNote, [](const AppSettings& s) { return s.showProfileChips; },
                                  set([](Settings& s, bool on) { return s.setShowProfileChips(on); })));
    }
    m_column->addWidget(group(kAppearance, looks));

    if (m_master) {
        auto* obscure = new PreferenceRow(kObscure, kObscureNote);
        connect(obscure, &QAbstractButton::clicked, this, &SettingsScreen::obscureMetadata);
        m_column->addWidget(group(kPrivacy, {obscure}));
        auto* reset = new PreferenceRow(kFactoryReset, kFactoryResetNote);
        reset->setDanger(true);
        reset->setLeading(glyphLabel(kDeleteForever, Tone::Danger, reset));
        connect(reset, &QAbstractButton::clicked, this, &SettingsScreen::factoryReset);
        m_column->addWidget(group(kDanger, {reset}));
    }
    m_column->addStretch();
    refresh();
}

std::vector<QWidget*> SettingsScreen::profileRows() {
    std::vector<QWidget*> rows;
    SettingsScreenServices* services = m_inputs.services;
    const AsyncValue<std::vector<Profile>> profiles = services ? services->profiles() : AsyncValue<std::vector<Profile>>{};
    if (profiles.isLoading()) {
        auto* progress = new QProgressBar;
        progress->setRange(0, 0);
        progress->setMaximumHeight(4);
        rows.push_back(progress);
        return rows;
    }
    if (profiles.hasError()) {
        QString text;
        try {
            std::rethrow_exception(profiles.error);
        } catch (const std::exception& error) {
            text = QString::fromUtf8(error.what());
        } catch (...) {
            text = QStringLiteral("Unknown error");
        }
        rows.push_back(textLabel(text, OstrelTheme::current().text.bodySmall.withTone(Tone::Danger), nullptr));
        return rows;
    }
    for (const Profile& profile : profiles.value ? *profiles.value : std::vector<Profile>()) {
        auto* row = new PreferenceRow(QString::fromStdString(profile.name), profile.isMaster ? kMasterProfile : kProfile);
        row->setObjectName(QStringLiteral("profile-") + QString::fromStdString(profile.id));
        row->setLeading(new ProfileAvatar(QString::fromStdString(profile.iconId),
                                          QString::fromStdString(profile.colorId), 18, row));
        auto* more = new QToolButton;
        more->setIcon(MaterialIcons::icon(kMoreGlyph, Tone::Muted));
        more->setToolTip(kProfileActions);
        more->setAccessibleName(kProfileActions);
        more->setAutoRaise(true);
        more->setPopupMode(QToolButton::InstantPopup);
        auto* menu = new QMenu(more);
        const bool offersMore = m_master && !profile.isMaster;
        menu->addAction(kEditProfile, this, [this, profile] {
            if (m_inputs.services) m_inputs.services->editProfile(this, profile);
        });
        if (offersMore) {
            menu->addAction(kSharedItems, this, [this, profile] {
                if (m_inputs.services) m_inputs.services->openSharedItems(this, profile);
            });
            menu->addAction(kRemove, this, [this, profile] { removeProfile(profile); });
        }
        more->setMenu(menu);
        row->setTrailing(more);
        connect(row, &QAbstractButton::clicked, this, [this, profile] {
            if (m_inputs.services) m_inputs.services->editProfile(this, profile);
        });
        m_profileMenus.emplace_back(profile, menu);
        rows.push_back(row);
    }
    if (m_master) {
        auto* add = new PreferenceRow(kAddProfile, kAddProfileNote);
        add->setLeading(glyphLabel(kAddGlyph, Tone::Accent, add));
        connect(add, &QAbstractButton::clicked, this, [this] {
            if (m_inputs.services) m_inputs.services->createProfile(this);
        });
        rows.push_back(add);
    }
    return rows;
}

void SettingsScreen::refresh() {
    const std::shared_ptr<Settings> held = settings();
    const AppSettings values = held ? held->valueOrDefaults() : AppSettings{};
    for (auto& [toggle, read] : m_switches) toggle->setChecked(read(values));
    const auto index = static_cast<int>(std::find(kAutoLockTimeouts.begin(), kAutoLockTimeouts.end(), values.autoLock) -
                                        kAutoLockTimeouts.begin());
    m_autoLock->setCurrentIndex(index);
    m_autoLockRow->setSubtitle(m_autoLock->itemText(index));
    m_theme->setCurrent(themeValue(values.themeMode));
    m_themeRow->setSubtitle(themeLabel(values.themeMode));

    SettingsScreenServices* services = m_inputs.services;
    const std::optional<std::string> name = services ? services->deviceName() : std::nullopt;
    m_deviceRow->setSubtitle(name ? QString::fromStdString(*name) : kLoadingText);
    if (m_removalRow && services) {
        switch (services->removalPassword()) {
            case RemovalPasswordState::set: m_removalRow->setSubtitle(kRemovalSet); break;
            case RemovalPasswordState::notSet: m_removalRow->setSubtitle(kRemovalNotSet); break;
            case RemovalPasswordState::unavailable: m_removalRow->setSubtitle(kRemovalUnavailable); break;
            case RemovalPasswordState::loading: m_removalRow->setSubtitle(kLoadingText); break;
        }
    }

    // The profile rows follow the profiles.
    m_profileMenus.clear();
    QLayout* profiles = m_profiles->layout();
    clearLayout(profiles);
    for (QWidget* row : profileRows()) {
        row->setParent(m_profiles);
        profiles->addWidget(row);
    }
}

QStringList SettingsScreen::groups() const {
    QStringList titles;
    for (const auto& [title, rows] : m_groups) titles << title;
    return titles;
}

QStringList SettingsScreen::rows(const QString& groupTitle) const {
    QStringList titles;
    for (const auto& [title, rows] : m_groups) {
        if (title != groupTitle) continue;
        for (QWidget* row : rows) {
            if (row == m_profiles) {
                for (auto* child : m_profiles->findChildren<PreferenceRow*>(QString(), Qt::FindDirectChildrenOnly))
                    titles << child->title();
            } else if (auto* preference = qobject_cast<PreferenceRow*>(row)) {
                titles << preference->title();
            }
        }
    }
    return titles;
}

PreferenceRow* SettingsScreen::row(const QString& title) const {
    for (PreferenceRow* row : findChildren<PreferenceRow*>())
        if (row->title() == title && row->isVisibleTo(this)) return row;
    return nullptr;
}

QStringList SettingsScreen::profileActions(const QString& profileName) const {
    QStringList actions;
    for (const auto& [profile, menu] : m_profileMenus) {
        if (QString::fromStdString(profile.name) != profileName) continue;
        for (QAction* action : menu->actions()) actions << action->text();
    }
    return actions;
}

void SettingsScreen::runProfileAction(const QString& profileName, const QString& text) {
    for (const auto& [profile, menu] : m_profileMenus) {
        if (QString::fromStdString(profile.name) != profileName) continue;
        for (QAction* action : menu->actions())
            if (action->text() == text) {
                action->trigger();
                return;
            }
    }
}

void SettingsScreen::removeProfile(const Profile& profile) {
    auto run = [](QPointer<SettingsScreen> self, Profile profile) -> QCoro::Task<> {
        QCoro::Task<bool> asking = ask(self, {QStringLiteral("Remove %1?").arg(QString::fromStdString(profile.name)),
                                              kRemoveText, kRemove, true});
        const bool yes = co_await std::move(asking);
        if (!yes || !self || !self->m_inputs.services) co_return;
        QCoro::Task<> removing = self->m_inputs.services->removeProfile(profile.id);
        co_await std::move(removing);
    };
    detach(this, run(QPointer<SettingsScreen>(this), profile));
}

void SettingsScreen::obscureMetadata() {
    auto run = [](QPointer<SettingsScreen> self) -> QCoro::Task<> {
        QCoro::Task<bool> asking = ask(self, {kObscureQuestion, kObscureText, kObscureAction, false});
        const bool yes = co_await std::move(asking);
        if (!yes || !self || !self->m_inputs.services) co_return;
        QCoro::Task<std::size_t> adding = self->m_inputs.services->addGrantChaff();
        const std::size_t added = co_await std::move(adding);
        if (self) showSnack(self, chaffAdded(added));
    };
    detach(this, run(QPointer<SettingsScreen>(this)));
}

void SettingsScreen::renameDevice() {
    auto run = [](QPointer<SettingsScreen> self, QString shown) -> QCoro::Task<> {
        QCoro::Task<std::optional<QString>> asking = promptForText(self, shown);
        const std::optional<QString> typed = co_await std::move(asking);
        if (!typed || typed->trimmed().isEmpty() || !self || !self->m_inputs.services) co_return;
        QCoro::Task<> renaming = self->m_inputs.services->renameDevice(typed->trimmed().toStdString());
        co_await std::move(renaming);
    };
    detach(this, run(QPointer<SettingsScreen>(this), m_deviceRow->subtitle()));
}

void SettingsScreen::factoryReset() {
    if (!m_inputs.services) return;
    // The dialog and its snack bar belong to the window's sheet layer, not to this screen:
    // a reset sends the router to setup, which takes this screen away while the dialog
    // still has to close and say that the device was reset.
    SheetHost* host = SheetHost::of(this);
    if (!host) return;
    QPointer<SettingsScreenServices> services = m_inputs.services;
    auto* dialog = new FactoryResetDialog([services](std::string password) -> QCoro::Task<FactoryResetReply> {
        if (!services) co_return FactoryResetReply{};
        QCoro::Task<FactoryResetReply> resetting = services->factoryReset(std::move(password));
        co_return co_await std::move(resetting);
    });
    auto run = [](QPointer<SheetHost> host, FactoryResetDialog* dialog) -> QCoro::Task<> {
        QCoro::Task<std::optional<FactoryResetReply>> showing = showSheet<FactoryResetReply>(host, dialog);
        const std::optional<FactoryResetReply> done = co_await std::move(showing);
        if (!done || !host) co_return;
        // What could not be erased takes longer to read.
        showSnack(host, FactoryResetDialog::doneText(*done), done->leftBehind.empty() ? 4000 : 8000);
    };
    detach(host, run(QPointer<SheetHost>(host), dialog));
}

}  // namespace ostrel
