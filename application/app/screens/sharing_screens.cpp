/*
 * Wires the sharing sheets and pages to the container's sharing controller. Each entry point
 * builds a new flow through makeSharingFlow(), while the controller beneath is read from the
 * container. The flow also gets a sealer for share files, whose sources are functions that fetch
 * the session, repositories and tree when called. Opening a sheet or page therefore does not wait
 * for a repository to be built.
 */
#include "application/app/screens/sharing_screens.h"

#include "application/app/providers/providers.h"
#include "application/app/providers/sharing_providers.h"
#include "application/app/providers/vault_tree_provider.h"
#include "application/core/async/detach.h"
#include "application/core/provider_container.h"
#include "application/features/sharing/controller/sharing.h"
#include "application/features/sharing/view/incoming_share_listener.h"
#include "application/features/sharing/view/qr_handshake_receive_screen.h"
#include "application/features/sharing/view/share_file_flow.h"
#include "application/features/sharing/controller/share_file_sealer.h"
#include "application/features/sharing/view/share_sheet.h"
#include "application/features/sharing/view/sharing_flow.h"
#include "application/features/vault/controller/vault_tree.h"
#include "application/router/page_navigator.h"
#include "application/shell/session/session.h"

namespace ostrel {

std::shared_ptr<SharingFlow> makeSharingFlow(ProviderContainer& container) {
    std::shared_ptr<SharingController> controller = container.read(sharingControllerProvider);
    QPointer<ProviderContainer> root(&container);
    ShareFileSealer::Sources sources;
    sources.backend = container.read(cryptoBackendProvider);
    std::shared_ptr<Session> session = container.read(sessionProvider);
    // Reads the state at the time of the call, so a session opened or closed after the flow was
    // built is taken into account.
    sources.session = [session] { return session->state(); };
    sources.repository = [root]() -> QCoro::Task<std::shared_ptr<VaultRepository>> {
        // A container that is gone yields a null repository, not an exception. `root` is used only
        // before the wait, so it needs no second test afterwards.
        if (!root) co_return std::shared_ptr<VaultRepository>();
        QCoro::Task<std::shared_ptr<VaultRepository>> building = root->future(vaultRepositoryProvider);
        co_return co_await std::move(building);
    };
    sources.media = [root]() -> QCoro::Task<std::shared_ptr<MediaRepository>> {
        if (!root) co_return std::shared_ptr<MediaRepository>();
        QCoro::Task<std::shared_ptr<MediaRepository>> building = root->future(mediaRepositoryProvider);
        co_return co_await std::move(building);
    };
    sources.tree = [root]() -> std::shared_ptr<VaultTree> { return root ? root->read(vaultTreeProvider) : nullptr; };
    // The controller is copied into the sealer here because the return below moves it away;
    // swapping the two would give the sealer an empty pointer.
    auto sealer = std::make_shared<ShareFileSealer>(controller, std::move(sources));

    SharingFlow::Extras extras;
    extras.backend = container.read(cryptoBackendProvider);
    // The closure shares ownership of the sealer, which has no other owner once this function
    // returns.
    extras.seal = [sealer](std::vector<std::string> nodeIds, crypto::PasswordSecret password) {
        return sealer->seal(std::move(nodeIds), std::move(password));
    };
    return SharingFlow::forController(std::move(controller), container.read(vaultTreeProvider), std::move(extras));
}

void attachSharingSheets(ProviderContainer& container, QWidget* screen) {
    // Every call adds another listener with its own flow, so call this once for a screen.
    new IncomingShareListener(makeSharingFlow(container), screen);
}

void openReceiveByQrPage(ProviderContainer& container, QWidget* anchor) {
    // The navigator is looked up first, so without one neither the page nor its flow is built.
    if (PageNavigator* navigator = PageNavigator::of(anchor))
        detach(anchor, navigator->push<bool>(new QrHandshakeReceiveScreen(makeSharingFlow(container))));
}

void importShareFileOver(ProviderContainer& container, QWidget* anchor) {
    detach(anchor, importShareFile(anchor, ShareFileOperations::of(makeSharingFlow(container))));
}

void shareItemsOver(ProviderContainer& container, QWidget* anchor, std::vector<std::string> nodeIds) {
    detach(anchor, showShareSheet(anchor, makeSharingFlow(container), std::move(nodeIds)));
}

}  // namespace ostrel
