#include "application/features/settings/view/danger_section.h"

#include <QPointer>

#include "application/features/settings/controller/settings_screen_services.h"
#include "application/features/settings/view/factory_reset_dialog.h"
#include "application/features/settings/view/preference_row.h"
#include "application/shared/secret_ui.h"

namespace ostrel {

DangerSection::DangerSection(PreferenceContext context, QWidget* parent) : PreferenceSection(kDanger, context, parent) {
    auto* reset = new PreferenceRow(kFactoryReset, kFactoryResetNote);
    reset->setDanger(true);
    reset->setLeading(rowGlyph(glyph::kDeleteForever, Tone::Danger, reset));
    connect(reset, &QAbstractButton::clicked, this, &DangerSection::factoryReset);
    setRows({reset});
}

void DangerSection::factoryReset() {
    if (!context().services) return;
    // The dialog and its snack bar belong to the window's sheet layer, not to this page:
    // a reset sends the router to setup, which takes the page away while the dialog still
    // has to close and say that the device was reset.
    SheetHost* host = SheetHost::of(context().page);
    if (!host) return;
    QPointer<SettingsScreenServices> services = context().services;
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
