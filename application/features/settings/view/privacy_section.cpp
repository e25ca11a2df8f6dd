/*
 * Shows one row that, once the user agrees, has the services add decoy records and then reports
 * how many were added in a snack message. The section keeps no state; the work runs as a coroutine
 * that belongs to the page.
 */
#include "application/features/settings/view/privacy_section.h"

#include <QPointer>

#include "application/features/settings/controller/settings_screen_services.h"
#include "application/features/settings/view/preference_row.h"
#include "application/shared/secret_ui.h"

namespace ostrel {

PrivacySection::PrivacySection(PreferenceContext context, QWidget* parent)
    : PreferenceSection(kPrivacy, context, parent) {
    auto* obscure = new PreferenceRow(kObscure, kObscureNote);
    connect(obscure, &QAbstractButton::clicked, this, &PrivacySection::obscureMetadata);
    setRows({obscure});
}

QString PrivacySection::chaffAdded(std::size_t count) {
    return QStringLiteral("Added %1 decoy access records.").arg(count);
}

void PrivacySection::obscureMetadata() {
    // The lambda captures nothing: its arguments live in the coroutine, whereas captures would be
    // gone once obscureMetadata() returns. The QPointers turn null if the page or services are
    // destroyed during a wait, hence the checks after each co_await.
    auto run = [](QPointer<QWidget> page, QPointer<SettingsScreenServices> services) -> QCoro::Task<> {
        QCoro::Task<bool> asking = ask(page, {kObscureQuestion, kObscureText, kObscureAction, false});
        const bool yes = co_await std::move(asking);
        if (!yes || !page || !services) co_return;
        QCoro::Task<std::size_t> adding = services->addGrantChaff();
        const std::size_t added = co_await std::move(adding);
        if (page) showSnack(page, chaffAdded(added));
    };
    detach(context().page, run(context().page, context().services));
}

}  // namespace ostrel
