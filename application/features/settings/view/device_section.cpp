/*
 * Shows the device's name, the discoverable switch and, for the master, the state of the removal
 * password. The name and that state come from SettingsScreenServices, not from the settings, and
 * are read anew at each refresh(). Renaming runs as a detached coroutine that asks for a text and
 * hands it to the services.
 */
#include "application/features/settings/view/device_section.h"

#include <QPointer>

#include "application/features/settings/controller/settings_screen_services.h"
#include "application/features/settings/view/preference_row.h"
#include "application/shared/secret_ui.h"
#include "application/shared/text_prompt_sheet.h"
#include "application/shell/settings/settings.h"

namespace ostrel {

namespace {

constexpr char32_t kLockGlyph = 0xE897;

}  // namespace

DeviceSection::DeviceSection(PreferenceContext context, QWidget* parent)
    : PreferenceSection(kThisDevice, context, parent) {
    std::vector<QWidget*> rows;
    m_deviceRow = new PreferenceRow(kThisDevice, kLoadingText);
    m_deviceRow->setTrailing(rowGlyph(glyph::kEdit, Tone::Muted, m_deviceRow));
    connect(m_deviceRow, &QAbstractButton::clicked, this, &DeviceSection::renameDevice);
    rows.push_back(m_deviceRow);
    rows.push_back(switchRow(kDiscoverable, kDiscoverableNote, [](const AppSettings& s) { return s.discoverable; },
                             store([](Settings& s, bool on) { return s.setDiscoverable(on); })));
    // For anyone but the master m_removalRow stays null, which refresh() checks before it uses the
    // row.
    if (context.master) {
        m_removalRow = chevronRow(kLockGlyph, kRemovalPassword, kLoadingText, [context] {
            if (context.services) context.services->openRemovalPassword(context.page);
        });
        rows.push_back(m_removalRow);
    }
    setRows(rows);
}

void DeviceSection::refresh(const AppSettings& values) {
    PreferenceSection::refresh(values);
    SettingsScreenServices* services = context().services;
    // Missing services, a name still loading and a failed read all end as no name here, and all
    // show the loading text.
    const std::optional<std::string> name = services ? services->deviceName() : std::nullopt;
    m_deviceRow->setSubtitle(name ? QString::fromStdString(*name) : kLoadingText);
    // Without services the removal row keeps the subtitle it last had.
    if (m_removalRow && services) {
        switch (services->removalPassword()) {
            case RemovalPasswordState::set: m_removalRow->setSubtitle(kRemovalSet); break;
            case RemovalPasswordState::notSet: m_removalRow->setSubtitle(kRemovalNotSet); break;
            case RemovalPasswordState::unavailable: m_removalRow->setSubtitle(kRemovalUnavailable); break;
            case RemovalPasswordState::loading: m_removalRow->setSubtitle(kLoadingText); break;
        }
    }
}

void DeviceSection::renameDevice() {
    // The lambda captures nothing and takes all it needs as parameters: the lambda object ends
    // with renameDevice(), while the parameters live on in the coroutine's frame.
    auto run = [](QPointer<QWidget> page, QPointer<SettingsScreenServices> services, QString shown) -> QCoro::Task<> {
        QCoro::Task<std::optional<QString>> asking = promptForText(page, shown);
        const std::optional<QString> typed = co_await std::move(asking);
        // The page or the services may have gone while the sheet was open, hence the check after
        // the await. A text of spaces alone is dropped, because the services expect a name that is
        // not blank.
        if (!typed || typed->trimmed().isEmpty() || !page || !services) co_return;
        QCoro::Task<> renaming = services->renameDevice(typed->trimmed().toStdString());
        co_await std::move(renaming);
    };
    detach(context().page, run(context().page, context().services, m_deviceRow->subtitle()));
}

}  // namespace ostrel
