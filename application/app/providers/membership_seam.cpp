#include "application/app/providers/membership_seam.h"

#include "application/app/providers/providers.h"
#include "application/core/provider_container.h"
#include "application/features/secret/view/secret_ui.h"
#include "application/services/membership_service.h"

namespace ostrel {

QCoro::Task<bool> removalPasswordSet(ProviderContainer& container) {
    QCoro::Task<std::shared_ptr<MembershipService>> building = container.future(membershipServiceProvider);
    std::shared_ptr<MembershipService> membership = co_await std::move(building);
    co_return membership->hasRemovalPassword();
}

void openRemovalPasswordSheet(ProviderContainer&, QWidget* anchor, std::function<void()> done) {
    showSnack(anchor, QStringLiteral("The removal password cannot be set here yet."));
    if (done) done();
}

QCoro::Task<> reconcileDeviceDirectory(ProviderContainer&) { co_return; }

}  // namespace ostrel
