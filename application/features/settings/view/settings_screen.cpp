/*
 * Stacks the preference sections in one column and keeps them in step with the settings holder and
 * the services. rebuild() makes the sections anew when the master state changes; refresh() hands
 * the current values to the existing ones and then repairs the Tab order. Both work through
 * m_sections, which holds the sections in the order shown. The remaining methods look up groups,
 * rows and controls by title or pass calls on to one section.
 */
#include "application/features/settings/view/settings_screen.h"

#include <algorithm>

#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

#include "application/core/holder_watch.h"
#include "application/features/settings/controller/settings_screen_services.h"
#include "application/features/settings/view/appearance_section.h"
#include "application/features/settings/view/archive_section.h"
#include "application/features/settings/view/danger_section.h"
#include "application/features/settings/view/device_section.h"
#include "application/features/settings/view/locking_section.h"
#include "application/features/settings/view/preference_row.h"
#include "application/features/settings/view/privacy_section.h"
#include "application/features/settings/view/profiles_section.h"
#include "application/features/settings/view/unlocking_section.h"
#include "application/shared/secret_ui.h"
#include "application/shell/settings/settings.h"

namespace ostrel {

SettingsScreen::SettingsScreen(Inputs inputs, QWidget* parent) : QWidget(parent), m_inputs(std::move(inputs)) {
    setObjectName(QStringLiteral("settingsScreen"));
    if (m_inputs.settings) {
        // The page becomes the parent of the watcher, and of the services below, so they live as
        // long as the page that its sections' pointers depend on.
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
                // Put off until control is back in the event loop, because a refresh replaces the
                // profile rows and should not do so inside the signal's own emission.
                QTimer::singleShot(0, this, [self = QPointer<SettingsScreen>(this)] {
                    if (self) self->refresh();
                });
            }
        });
    }
    // The column must exist before rebuild(), which clears it and takes its parent as host for the
    // sections.
    m_column = pageColumn(this, kTitle);
    rebuild();
}

void SettingsScreen::rebuild() {
    clearLayout(m_column);
    m_sections.clear();
    // Remembered so that the services' next change can be compared with it; without services the
    // page counts as not being in a master session.
    m_master = m_inputs.services && m_inputs.services->isMasterSession();
    const PreferenceContext context{this, m_inputs.settings, m_inputs.services, m_master};
    QWidget* host = m_column->parentWidget();
    // Returns the section with its own type, so that the three sections needed later can be kept
    // in typed members. Those pointers are replaced on each rebuild, together with m_sections.
    auto add = [&](auto* section) {
        m_column->addWidget(section);
        m_sections.push_back(section);
        return section;
    };
    m_profiles = add(new ProfilesSection(context, host));
    add(new UnlockingSection(context, host));
    add(new ArchiveSection(context, host));
    add(new DeviceSection(context, host));
    m_locking = add(new LockingSection(context, host));
    m_appearance = add(new AppearanceSection(context, host));
    if (m_master) {
        add(new PrivacySection(context, host));
        add(new DangerSection(context, host));
    }
    m_column->addStretch();
    refresh();
}

void SettingsScreen::refresh() {
    const std::shared_ptr<Settings> held = m_inputs.settings ? m_inputs.settings->holder() : nullptr;
    // Without a holder the sections are shown a default AppSettings, so the page can be built
    // before settings are available.
    const AppSettings values = held ? held->valueOrDefaults() : AppSettings{};
    for (PreferenceSection* section : m_sections) section->refresh(values);
    restoreTabOrder();
}

// Rows a refresh makes (the profile rows, once the profiles have loaded) join the end of
// the window's Tab chain, so Tab would reach them after the last group. Put the page's
// chain back in the order it is shown: the bar above, then each group from the top.
void SettingsScreen::restoreTabOrder() {
    std::vector<QWidget*> bar;
    std::vector<std::vector<QWidget*>> groups(m_sections.size());
    // The focus chain is a ring through the whole window, so the walk ends on coming back to the
    // page. Widgets outside the page or not reachable by Tab are skipped.
    for (QWidget* widget = nextInFocusChain(); widget && widget != this; widget = widget->nextInFocusChain()) {
        if (!isAncestorOf(widget) || !(widget->focusPolicy() & Qt::TabFocus)) continue;
        const auto group = std::find_if(m_sections.begin(), m_sections.end(),
                                        [widget](PreferenceSection* section) { return section->isAncestorOf(widget); });
        if (group == m_sections.end())
            bar.push_back(widget);
        else
            groups[static_cast<std::size_t>(group - m_sections.begin())].push_back(widget);
    }
    // Linking runs pairwise across group borders. If the chain reads bar, A1, B1, A2, with A2
    // newly made, the groups are A1, A2 and B1, and the result is bar, A1, A2, B1.
    QWidget* previous = nullptr;
    auto follow = [&previous](const std::vector<QWidget*>& widgets) {
        for (QWidget* widget : widgets) {
            if (previous) setTabOrder(previous, widget);
            previous = widget;
        }
    };
    follow(bar);
    for (const std::vector<QWidget*>& group : groups) follow(group);
}

QStringList SettingsScreen::groups() const {
    QStringList titles;
    for (const PreferenceSection* section : m_sections) titles << section->title();
    return titles;
}

QStringList SettingsScreen::rows(const QString& group) const {
    QStringList titles;
    for (const PreferenceSection* section : m_sections)
        if (section->title() == group) titles << section->rowTitles();
    return titles;
}

// isVisibleTo() asks whether the row would show if the page did, so a lookup works before the page
// is on screen. The search covers nested rows such as the profiles, and the first match wins; null
// means there is none.
PreferenceRow* SettingsScreen::row(const QString& title) const {
    for (PreferenceRow* row : findChildren<PreferenceRow*>())
        if (row->title() == title && row->isVisibleTo(this)) return row;
    return nullptr;
}

QStringList SettingsScreen::profileActions(const QString& profileName) const {
    return m_profiles->profileActions(profileName);
}

void SettingsScreen::runProfileAction(const QString& profileName, const QString& action) {
    m_profiles->runProfileAction(profileName, action);
}

QComboBox* SettingsScreen::autoLockChoice() const { return m_locking->autoLockChoice(); }

SegmentedChoice* SettingsScreen::themeChoice() const { return m_appearance->themeChoice(); }

}  // namespace ostrel
