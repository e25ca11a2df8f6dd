/*
 * Supplies the secret screens with what they need from the container: the clipboard guard, the
 * crypto backend, the sync status and the media controls. The screens get callbacks rather than
 * finished media services, so the attacher is built when first asked for. These callbacks hold the
 * container through a QPointer and check it, because a screen may call them after the container is
 * gone.
 */
#include "application/app/providers/secret_providers.h"

#include "application/app/providers/attacher_attachments.h"
#include "application/app/providers/media_attacher_provider.h"
#include "application/app/providers/providers.h"
#include "application/app/providers/sync_providers.h"
#include "application/core/provider_container.h"
#include "application/core/provider_ref.h"
#include "application/features/media/audio_console.h"
#include "application/features/media/media_attacher.h"
#include "application/features/media/media_field.h"
#include "application/features/secret/controller/clipboard_guard.h"
#include "application/features/secret/view/secret_editor.h"
#include "application/features/sync/controller/sync_status_holders.h"
#include "application/router/lock.h"
#include "application/core/time_providers.h"

#include <QPointer>

namespace ostrel {

const Provider<ClipboardGuard> clipboardGuardProvider(
    "clipboardGuardProvider", ProviderLifetime::Kept, [](ProviderRef& ref) {
        std::shared_ptr<Timers> timers = ref.watch(timersProvider);
        std::shared_ptr<Lock> lock = ref.watch(lockProvider);
        // The guard takes a reference and a bare pointer, neither of which owns its object; the
        // empty callback below exists only for its captures.
        auto guard = std::make_shared<ClipboardGuard>(*timers, lock.get());
        // The guard's timer and its lock connection live while the guard does.
        ref.onDispose([timers, lock] {});
        return guard;
    });

namespace {

// Gives a null attacher when the container is gone, so callers must check the result. The pointer
// is taken by value to live in the coroutine's frame.
QCoro::Task<std::shared_ptr<MediaAttacher>> programAttacher(QPointer<ProviderContainer> container) {
    if (!container) co_return std::shared_ptr<MediaAttacher>();
    QCoro::Task<std::shared_ptr<MediaAttacher>> building = container->future(mediaAttacherProvider);
    co_return co_await std::move(building);
}

}  // namespace

// The backend and clipboard pointers in the result own nothing: they hold only as long as the
// container keeps those services.
SecretScreenServices secretScreenServices(ProviderContainer& container) {
    SecretScreenServices services;
    services.backend = container.read(cryptoBackendProvider).get();
    QPointer<ProviderContainer> owner(&container);
    services.mediaAttacher = [owner] { return programAttacher(owner); };
    services.attachments = std::make_shared<AttacherAttachments>(services.mediaAttacher);
    services.mediaSync = container.read(mediaSyncStatusProvider);
    services.clipboard = container.read(clipboardGuardProvider).get();
    services.mediaSlot = [owner](const MediaOwner& secret, const std::string& fieldId,
                                 const domain::SecretKeyType& type, std::function<void(bool)> onConfirmed,
                                 QWidget* parent) -> QWidget* {
        MediaField::Parts parts;
        parts.attacher = [owner] { return programAttacher(owner); };
        // Without a container the field gets no audio console, but is still made.
        if (owner) {
            std::shared_ptr<VaultAudioRecorder> recorder = owner->read(vaultAudioRecorderProvider);
            // The captured pointer keeps the recorder alive as long as this factory exists.
            parts.console = [recorder](MediaField::RecordedHandler onRecorded, QWidget* in) -> QWidget* {
                return new AudioConsole(recorder.get(), std::move(onRecorded), in);
            };
        }
        return newMediaField(std::move(parts), secret, fieldId, type, std::move(onConfirmed), parent);
    };
    return services;
}

QWidget* newMediaField(MediaField::Parts parts, const MediaOwner& secret, const std::string& fieldId,
                       const domain::SecretKeyType& type, std::function<void(bool)> onConfirmed, QWidget* parent) {
    // Set here for both ways in, replacing whatever store owner the caller's parts had. A type
    // that names no media kind is treated as a plain file.
    parts.storeOwner = secret.store;
    return new MediaField(std::move(parts), secret.secretId, fieldId, type.mediaKind.value_or(domain::MediaKind::file),
                          std::move(onConfirmed), parent);
}

}  // namespace ostrel
