#pragma once

#include <QObject>
#include <QPointer>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#ifndef Q_MOC_RUN  // moc cannot parse the coroutine and crypto headers
#include <QCoro/QCoroTask>

#include "application/core/async/cancellation.h"

#include "application/data/media/media_attachment.h"
#include "application/services/media_source.h"
#include "crypto/primitives/bytes.h"
#endif

namespace ostrel {

class MediaRepository;
class MediaStreamServer;
class Session;
struct OpenNode;

// What happened to the picked source file after an import.
enum class OriginalDisposition { deleted, kept, neverExisted };

struct MediaAttachResult {
    MediaAttachment attachment;
    OriginalDisposition disposition;
};

// The one way screens reach attachments: reads through a small cache, attaches picked,
// captured and recorded media to a field of an open secret (checking each by reading it
// back), removes and prunes attachments, and hands out stream URLs. It holds no node keys:
// every key comes from the open nodes of the vault tree, so nothing is read, stored or
// streamed while its secret is not open. A read or stream that was still being prepared
// when the session changed hands out nothing, and a task still waiting when the attacher
// goes ends with Cancelled without touching it.
class MediaAttacher : public QObject {
    Q_OBJECT

public:
    // The vault tree's decrypted node of an id, or null when it is not open.
    using OpenedNode = std::function<std::shared_ptr<const OpenNode>(const std::string& nodeId)>;
    // Asked, once the attachment is safely stored, whether the picked file should go.
    using AskRemoveOriginal = std::function<QCoro::Task<bool>()>;

    static constexpr std::size_t kCacheEntries = 24;
    static constexpr std::size_t kCacheableBytes = 4 * 1024 * 1024;

    // The cache is emptied (zeroed) whenever `session` changes; when a session opens, the
    // media folder is swept of files no row names.
    MediaAttacher(MediaRepository& repository, MediaStreamServer& server, MediaSource& source, OpenedNode opened,
                  Session* session = nullptr, QObject* parent = nullptr);
    ~MediaAttacher() override;

    bool busy() const { return m_busy > 0; }
    // Where media is picked, captured and recorded on this platform.
    MediaSource& source() const { return m_source; }

    // The decrypted bytes, or none when not cached and the node is not open.
    QCoro::Task<std::optional<Bytes>> read(MediaAttachment media);
    // The field's attachment: the one the field's own media id names, when it has one.
    std::optional<MediaAttachment> forField(const std::string& nodeId, const std::string& fieldId);
    QCoro::Task<std::optional<MediaAttachResult>> attachBytes(Bytes recorded, std::string fieldId, std::string nodeId,
                                                              std::optional<Bytes> waveform = std::nullopt);
    QCoro::Task<std::optional<MediaAttachResult>> import(AskRemoveOriginal ask, std::string fieldId,
                                                         domain::MediaKind kind, std::string nodeId);
    QCoro::Task<std::optional<MediaAttachResult>> capture(std::string fieldId, domain::MediaKind kind,
                                                          std::string nodeId);
    void remove(const MediaAttachment& media);
    // Removes the node's attachments of fields not in `keepFieldIds`, and of a kept field
    // every attachment but the one its media id names.
    void pruneOrphans(const std::string& nodeId, const std::set<std::string>& keepFieldIds);
    // A loopback URL that plays the attachment, or none when its node is not open. When
    // `viewer` is given and has gone by the time the stream is ready, nothing is
    // registered (the file key is destroyed) and none is returned. The file is read from
    // disk a chunk at a time while it plays; "the media file is missing" and
    // "authentication failed" are passed on.
    QCoro::Task<std::optional<std::string>> streamUrl(MediaAttachment media, QObject* viewer = nullptr);
    void stopStreaming(const std::string& url);

    // Zeroes and drops every cached plaintext.
    void clearCache();
    std::size_t cachedCount() const { return m_cache.size(); }

signals:
    void busyChanged(bool busy);

private:
    struct Cached {
        std::string id;
        Bytes bytes;
    };

    QCoro::Task<std::optional<MediaAttachment>> store(std::string nodeId, std::string fieldId, CapturedMedia media,
                                                      std::optional<Bytes> waveform);
    void setBusy(int delta);
    void onSessionChanged();

    MediaRepository& m_repository;
    MediaStreamServer& m_server;
    MediaSource& m_source;
    OpenedNode m_opened;
    QPointer<Session> m_session;
    std::deque<Cached> m_cache;  // in insertion order
    int m_busy = 0;
    // Called off when the attacher goes.
    CancelSource m_lifetime;
    // Called off, and renewed, whenever the session changes.
    CancelSource m_sessionCalls;
};

}  // namespace ostrel
