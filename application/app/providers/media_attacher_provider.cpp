/*
 * Assembles the media attacher once its repository has been built. The attacher works on
 * references to its collaborators, so it is handed out together with shared pointers to them. Node
 * keys come through a lookup function that asks the container for the current vault tree.
 */
#include "application/app/providers/media_attacher_provider.h"

#include <QPointer>

#include "application/app/providers/keep_alive.h"
#include "application/app/providers/providers.h"
#include "application/app/providers/vault_tree_provider.h"
#include "application/core/provider_container.h"
#include "application/core/provider_ref.h"
#include "application/data/media/media_repository.h"
#include "application/data/media/media_stream_server.h"
#include "application/data/repositories/open_node.h"
#include "application/features/media/media_attacher.h"
#include "application/features/vault/controller/vault_tree.h"
#include "application/shell/session/session.h"

namespace ostrel {

const FutureProvider<MediaAttacher> mediaAttacherProvider(
    "mediaAttacherProvider", ProviderLifetime::Kept,
    [](ProviderRef& ref) -> QCoro::Task<std::shared_ptr<MediaAttacher>> {
        auto repository = co_await ref.watch(mediaRepositoryProvider);
        auto server = ref.watch(mediaStreamServerProvider);
        auto source = ref.watch(mediaSourceProvider);
        // Read, not watched: the attacher outlives sessions and clears its cache itself.
        auto session = ref.read(sessionProvider);
        QPointer<ProviderContainer> container(&ref.container());
        // The tree is looked up on each call, so a replaced tree is picked up. A missing container
        // or tree gives null, the same as having no opened node to offer.
        auto opened = [container](const std::string& nodeId) -> std::shared_ptr<const OpenNode> {
            if (!container) return nullptr;
            const std::shared_ptr<VaultTree> tree = container->read(vaultTreeProvider);
            return tree ? tree->opened(nodeId) : nullptr;
        };
        // The session goes in as a raw pointer and the others as references; the pointers listed
        // after it keep all four alive as long as the attacher.
        co_return keepAlongside(
            std::make_unique<MediaAttacher>(*repository, *server, *source, opened, session.get()), repository, server,
            source, session);
    });

}  // namespace ostrel
