#pragma once

#include <memory>
#include <string>

#include "application/app/providers/attacher_attachments.h"
#include "application/app/providers/secret_providers.h"
#include "application/data/media/encrypted_file_store.h"
#include "application/data/media/media_repository.h"
#include "application/data/media/media_stream_server.h"
#include "application/features/media/media_attacher.h"
#include "application/features/media/media_field.h"
#include "tests/application/features/media/scripted_media_source.h"
#include "tests/application/features/secret/secret_screen_fixture.h"

namespace ostrel::test {

// The secret screens over a real vault whose attachments are real: stored encrypted in a
// media folder by the program's attacher, which takes node keys from the tree, and shown
// by the program's media controls, made as the program makes them.
class SecretMediaTest : public SecretScreenTest {
protected:
    // Stores `bytes` as the attachment of the secret's field, as a picked file.
    MediaAttachment attach(const std::string& nodeId, const std::string& field, Bytes bytes, const std::string& mime) {
        source.next = CapturedMedia{std::move(bytes), mime, std::nullopt};
        auto never = []() -> QCoro::Task<bool> { co_return false; };
        auto result = runTask(attacher->import(never, field, domain::MediaKind::file, nodeId));
        source.next.reset();
        return result->attachment;
    }

    SecretScreenServices screenServices() override {
        SecretScreenServices services = SecretScreenTest::screenServices();
        std::shared_ptr<MediaAttacher> shared = attacher;
        services.mediaAttacher = [shared]() -> QCoro::Task<std::shared_ptr<MediaAttacher>> { co_return shared; };
        services.attachments = std::make_shared<AttacherAttachments>(services.mediaAttacher);
        services.mediaSlot = [source = services.mediaAttacher](const MediaOwner& owner, const std::string& fieldId,
                                                               const domain::SecretKeyType& type,
                                                               std::function<void(bool)> onConfirmed,
                                                               QWidget* parent) -> QWidget* {
            MediaField::Parts parts;
            parts.attacher = source;
            return newMediaField(std::move(parts), owner, fieldId, type, std::move(onConfirmed), parent);
        };
        return services;
    }

    EncryptedFileStore files{dir / "media", backend};
    MediaRepository repository{*db, files, backend};
    MediaStreamServer server{backend};
    ScriptedSource source;
    std::shared_ptr<MediaAttacher> attacher = std::make_shared<MediaAttacher>(
        repository, server, source, [this](const std::string& id) { return tree->opened(id); });
};

}  // namespace ostrel::test
