/*
 * Fills a holder widget with one row per profile, or with a progress bar or an error text while
 * there is no list to show. Each refresh() throws the old rows away and builds new ones from what
 * the services report, recording each profile with its menu in m_menus. profileActions() and
 * runProfileAction() look menus up there by name. Editing, sharing and creating are passed to the
 * services with the page as anchor, and removal first asks for confirmation.
 */
#include "application/features/settings/view/profiles_section.h"

#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QProgressBar>
#include <QToolButton>
#include <QVBoxLayout>

#include "application/features/settings/controller/settings_screen_services.h"
#include "application/features/settings/view/preference_row.h"
#include "application/shared/menu_button.h"
#include "application/shared/profile_widgets.h"
#include "application/shared/secret_ui.h"
#include "application/theme/material_icons.h"
#include "application/theme/ostrel_theme.h"

namespace ostrel {

namespace {

constexpr char32_t kMoreGlyph = 0xE5D4;

}  // namespace

ProfilesSection::ProfilesSection(PreferenceContext context, QWidget* parent)
    : PreferenceSection(kProfiles, context, parent) {
    // The profile rows come and go with the profiles, inside one holder that keeps its place.
    m_rows = new QWidget;
    auto* column = new QVBoxLayout(m_rows);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // The base class sees one row here, so it puts no dividers between profiles. This m_rows is
    // the holder widget, separate from the base's private list of the same name.
    setRows({m_rows});
}

void ProfilesSection::refresh(const AppSettings& values) {
    PreferenceSection::refresh(values);
    // The recorded menus belong to buttons on the old rows, so the pointers are dropped before
    // those rows are cleared; profileRows() records the new ones.
    m_menus.clear();
    QLayout* column = m_rows->layout();
    clearLayout(column);
    for (QWidget* row : profileRows()) {
        row->setParent(m_rows);
        column->addWidget(row);
    }
}

// Loading is checked first, then failure, and both return early, so the "add" row is absent in
// those states. The widgets are returned without the holder as parent; refresh() adopts them.
std::vector<QWidget*> ProfilesSection::profileRows() {
    std::vector<QWidget*> rows;
    SettingsScreenServices* services = context().services;
    const AsyncValue<std::vector<Profile>> profiles =
        services ? services->profiles() : AsyncValue<std::vector<Profile>>{};
    if (profiles.isLoading()) {
        auto* progress = new QProgressBar;
        // A range of 0 to 0 makes the bar a busy indicator without a percentage.
        progress->setRange(0, 0);
        progress->setMaximumHeight(4);
        rows.push_back(progress);
        return rows;
    }
    if (profiles.hasError()) {
        QString text;
        // An exception pointer gives no access to its message, so it is rethrown here just to read
        // what().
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
    const bool master = context().master;
    QWidget* page = context().page;
    for (const Profile& profile : profiles.value ? *profiles.value : std::vector<Profile>()) {
        auto* row = new PreferenceRow(QString::fromStdString(profile.name), profile.isMaster ? kMasterProfile : kProfile);
        row->setObjectName(QStringLiteral("profile-") + QString::fromStdString(profile.id));
        row->setLeading(new ProfileAvatar(QString::fromStdString(profile.iconId),
                                          QString::fromStdString(profile.colorId), 18, row));
        auto* more = new MenuButton;
        more->setIcon(MaterialIcons::icon(kMoreGlyph, Tone::Muted));
        more->setToolTip(kProfileActions);
        more->setAccessibleName(kProfileActions);
        more->setAutoRaise(true);
        auto* menu = new QMenu(more);
        // In a master session another profile's menu has three entries, edit, shared items and
        // remove; the master's own has edit alone, as does the menu in a session that is not the
        // master's.
        const bool offersMore = master && !profile.isMaster;
        // The profile is captured by value because the list it comes from is local to this
        // function, while the action may run much later. The menu entry and a tap on the row share
        // this function.
        auto edit = [services, page, profile] {
            if (services) services->editProfile(page, profile);
        };
        menu->addAction(kEditProfile, this, edit);
        if (offersMore) {
            menu->addAction(kSharedItems, this, [services, page, profile] {
                if (services) services->openSharedItems(page, profile);
            });
            menu->addAction(kRemove, this, [this, profile] { removeProfile(profile); });
        }
        more->setMenu(menu);
        row->setTrailing(more);
        connect(row, &QAbstractButton::clicked, this, edit);
        m_menus.emplace_back(profile, menu);
        rows.push_back(row);
    }
    if (master) {
        auto* add = new PreferenceRow(kAddProfile, kAddProfileNote);
        add->setLeading(rowGlyph(glyph::kAdd, Tone::Accent, add));
        connect(add, &QAbstractButton::clicked, this, [services, page] {
            if (services) services->createProfile(page);
        });
        rows.push_back(add);
    }
    return rows;
}

// Names are compared, not ids: if two profiles share a name, the actions of both menus are
// returned one after the other.
QStringList ProfilesSection::profileActions(const QString& profileName) const {
    QStringList actions;
    for (const auto& [profile, menu] : m_menus) {
        if (QString::fromStdString(profile.name) != profileName) continue;
        for (QAction* action : menu->actions()) actions << action->text();
    }
    return actions;
}

void ProfilesSection::runProfileAction(const QString& profileName, const QString& text) {
    for (const auto& [profile, menu] : m_menus) {
        if (QString::fromStdString(profile.name) != profileName) continue;
        for (QAction* action : menu->actions())
            if (action->text() == text) {
                // Leaves right after the trigger, since the action may lead to a refresh that
                // empties m_menus during the loop. With equal names the first menu holding the
                // text is used.
                action->trigger();
                return;
            }
    }
}

void ProfilesSection::removeProfile(const Profile& profile) {
    // Takes the profile by value so that its id outlives the caller's reference during the wait
    // for an answer. Refusing, or losing the page or services meanwhile, ends it without a
    // removal.
    auto run = [](QPointer<QWidget> page, QPointer<SettingsScreenServices> services, Profile profile) -> QCoro::Task<> {
        QCoro::Task<bool> asking = ask(page, {QStringLiteral("Remove %1?").arg(QString::fromStdString(profile.name)),
                                              kRemoveText, kRemove, true});
        const bool yes = co_await std::move(asking);
        if (!yes || !page || !services) co_return;
        QCoro::Task<> removing = services->removeProfile(profile.id);
        co_await std::move(removing);
    };
    detach(context().page, run(context().page, context().services, profile));
}

}  // namespace ostrel
