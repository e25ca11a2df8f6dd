/*
 * Moves attachment bytes between the repository, the capture source and the stream server, asking
 * m_opened for the node afresh in each operation that needs its key. Every way of attaching ends
 * in store(), which writes and then reads back, while read() goes through a small plaintext cache.
 * Two cancel sources guard the coroutines: m_lifetime for the attacher itself, m_sessionCalls for
 * the current session. Code that resumes after a co_await must check the fitting token before it
 * touches a member.
 */
#include "application/features/media/media_attacher.h"

#include "application/data/media/media_file_reader.h"
#include "application/data/media/media_repository.h"
#include "application/data/media/media_stream_server.h"
#include "application/data/repositories/open_node.h"
#include "application/shell/session/session.h"
#include "crypto/common/scope_exit.h"
#include "crypto/common/wipe.h"
#include "crypto/primitives/crypto_errors.h"

namespace ostrel {

namespace {

constexpr const char* kRecordingMime = "audio/mp4";

// The media id the node's field names, if the field exists and names one.
std::optional<std::string> fieldMediaId(const OpenNode* node, const std::string& fieldId) {
    if (!node) return std::nullopt;
    for (const domain::SecretField& field : node->fields()) {
        // The first field with this id settles the search, even when it names no media.
        if (field.id() == fieldId) return field.mediaId();
    }
    return std::nullopt;
}

}  // namespace

MediaAttacher::MediaAttacher(MediaRepository& repository, MediaStreamServer& server, MediaSource& source,
                             OpenedNode opened, Session* session, QObject* parent)
    : QObject(parent),
      m_repository(repository),
      m_server(server),
      m_source(source),
      m_opened(std::move(opened)),
      m_session(session) {
    if (session) connect(session, &Session::changed, this, [this] { onSessionChanged(); });
}

MediaAttacher::~MediaAttacher() { clearCache(); }

void MediaAttacher::onSessionChanged() {
    // A session may be replaced without passing through none: every change drops what the
    // last one could read.
    m_sessionCalls.renew();
    // The tokens are renewed first, so a read that resumes later finds its own called off and
    // cannot refill the cache emptied here.
    clearCache();
    if (m_session && m_session->isOpen()) m_repository.sweepUnreferencedFiles();
}

void MediaAttacher::clearCache() {
    // Wiped before the entries go: clearing the deque alone would leave the plaintext in freed
    // memory.
    for (Cached& entry : m_cache) crypto::wipe(entry.bytes);
    m_cache.clear();
}

// Operations can overlap, so this counts them and signals only when the state flips: going from 1
// to 2 is silent, from 1 to 0 is reported.
void MediaAttacher::setBusy(int delta) {
    const bool was = busy();
    m_busy += delta;
    if (was != busy()) emit busyChanged(busy());
}

QCoro::Task<std::optional<Bytes>> MediaAttacher::read(MediaAttachment media) {
    for (const Cached& entry : m_cache) {
        // A hit needs no open node, which is why the cache has to be emptied when the session
        // changes.
        if (entry.id == media.id) co_return entry.bytes;
    }
    const std::shared_ptr<const OpenNode> node = m_opened(media.nodeId);
    if (!node) co_return std::nullopt;
    // Taken before the wait: a token taken afterwards would come from the renewed source and hide
    // that the session had changed.
    const CancelToken session = m_sessionCalls.token();
    QCoro::Task<Bytes> reading = m_repository.read(media, node->key);
    Bytes plain = co_await std::move(reading);
    // Read for a session that has ended (or an attacher that has gone): neither cached
    // nor handed out.
    if (session.isCancelled()) {
        crypto::wipe(plain);
        co_return std::nullopt;
    }
    // Larger plaintexts are handed out without being cached, which bounds the cache at 24 entries
    // of 4 MiB, or 96 MiB.
    if (plain.size() <= kCacheableBytes) {
        // With 24 entries held, the 25th pushes out the one added first; a hit does not move its
        // entry, so this is order of insertion and not of use.
        if (m_cache.size() >= kCacheEntries) {
            crypto::wipe(m_cache.front().bytes);
            m_cache.pop_front();
        }
        m_cache.push_back({media.id, plain});
    }
    co_return plain;
}

std::optional<MediaAttachment> MediaAttacher::forField(const std::string& nodeId, const std::string& fieldId) {
    const std::shared_ptr<const OpenNode> node = m_opened(nodeId);
    // When the node is not open no media id is passed, and the choice among the field's
    // attachments is left to the repository.
    return m_repository.forField(nodeId, fieldId, fieldMediaId(node.get(), fieldId));
}

// Attaches the media, reads it back and compares the lengths; on a mismatch the new attachment is
// removed and none is returned. The arguments are taken by value because the coroutine may still
// need them after its caller's own variables have gone.
QCoro::Task<std::optional<MediaAttachment>> MediaAttacher::store(std::string nodeId, std::string fieldId,
                                                                 CapturedMedia media, std::optional<Bytes> waveform) {
    // Holding the shared pointer keeps the node object alive over both waits, even if the vault
    // tree lets go of it meanwhile.
    const std::shared_ptr<const OpenNode> node = m_opened(nodeId);
    if (!node) co_return std::nullopt;
    const CancelToken alive = m_lifetime.token();
    setBusy(+1);
    // Runs on every way out, exceptions included, so the busy count cannot stay raised; the token
    // keeps it off an attacher that has gone.
    crypto::ScopeExit notBusy([this, alive] {
        if (!alive.isCancelled()) setBusy(-1);
    });
    // Noted now, because the bytes are moved into attach() below and can no longer be measured
    // afterwards.
    const std::size_t length = media.bytes.size();
    QCoro::Task<MediaAttachment> attaching = m_repository.attach(std::move(nodeId), std::move(fieldId), media.mime,
                                                                 node->key, std::move(media.bytes), std::move(waveform));
    MediaAttachment attachment = co_await std::move(attaching);
    alive.throwIfCancelled();
    QCoro::Task<Bytes> readBack = m_repository.read(attachment, node->key);
    Bytes back = co_await std::move(readBack);
    const bool same = back.size() == length;
    // Wiped ahead of the check on the next line, which may throw.
    crypto::wipe(back);
    alive.throwIfCancelled();
    if (!same) {
        m_repository.remove(attachment);
        co_return std::nullopt;
    }
    co_return attachment;
}

QCoro::Task<std::optional<MediaAttachResult>> MediaAttacher::attachBytes(Bytes recorded, std::string fieldId,
                                                                         std::string nodeId,
                                                                         std::optional<Bytes> waveform) {
    CapturedMedia media{std::move(recorded), kRecordingMime, std::nullopt};
    QCoro::Task<std::optional<MediaAttachment>> storing =
        store(std::move(nodeId), std::move(fieldId), std::move(media), std::move(waveform));
    std::optional<MediaAttachment> attachment = co_await std::move(storing);
    if (!attachment) co_return std::nullopt;
    co_return MediaAttachResult{*attachment, OriginalDisposition::neverExisted};
}

// The question about the original comes only after store() has succeeded, so a cancelled pick or a
// failed store leaves the picked file where it was.
QCoro::Task<std::optional<MediaAttachResult>> MediaAttacher::import(AskRemoveOriginal ask, std::string fieldId,
                                                                    domain::MediaKind kind, std::string nodeId) {
    const CancelToken alive = m_lifetime.token();
    QCoro::Task<std::optional<CapturedMedia>> picking = m_source.pick(kind);
    std::optional<CapturedMedia> picked = co_await std::move(picking);
    alive.throwIfCancelled();
    if (!picked) co_return std::nullopt;
    // Copied out before picked is moved into store().
    const std::optional<std::string> path = picked->originalPath;
    QCoro::Task<std::optional<MediaAttachment>> storing =
        store(std::move(nodeId), std::move(fieldId), std::move(*picked), std::nullopt);
    std::optional<MediaAttachment> attachment = co_await std::move(storing);
    if (!attachment) co_return std::nullopt;
    if (!path) co_return MediaAttachResult{*attachment, OriginalDisposition::neverExisted};
    QCoro::Task<bool> asking = ask();
    const bool remove = co_await std::move(asking);
    alive.throwIfCancelled();
    if (!remove) co_return MediaAttachResult{*attachment, OriginalDisposition::kept};
    QCoro::Task<bool> deleting = m_source.deleteOriginal(*path);
    const bool deleted = co_await std::move(deleting);
    // A deletion that fails is reported as kept, just like the answer no.
    co_return MediaAttachResult{*attachment, deleted ? OriginalDisposition::deleted : OriginalDisposition::kept};
}

QCoro::Task<std::optional<MediaAttachResult>> MediaAttacher::capture(std::string fieldId, domain::MediaKind kind,
                                                                     std::string nodeId) {
    const CancelToken alive = m_lifetime.token();
    QCoro::Task<bool> asking = m_source.canCapture(kind);
    const bool can = co_await std::move(asking);
    alive.throwIfCancelled();
    if (!can) co_return std::nullopt;
    QCoro::Task<std::optional<CapturedMedia>> capturing = m_source.capture(kind);
    std::optional<CapturedMedia> captured = co_await std::move(capturing);
    alive.throwIfCancelled();
    if (!captured) co_return std::nullopt;
    // With the path dropped and neverExisted returned, a capture never leads to a question about
    // removing an original.
    captured->originalPath.reset();
    QCoro::Task<std::optional<MediaAttachment>> storing =
        store(std::move(nodeId), std::move(fieldId), std::move(*captured), std::nullopt);
    std::optional<MediaAttachment> attachment = co_await std::move(storing);
    if (!attachment) co_return std::nullopt;
    co_return MediaAttachResult{*attachment, OriginalDisposition::neverExisted};
}

void MediaAttacher::remove(const MediaAttachment& media) { m_repository.remove(media); }

void MediaAttacher::pruneOrphans(const std::string& nodeId, const std::set<std::string>& keepFieldIds) {
    const std::shared_ptr<const OpenNode> node = m_opened(nodeId);
    for (const MediaAttachment& media : m_repository.forNode(nodeId)) {
        bool keep = keepFieldIds.contains(media.fieldId);
        // A kept field shows only the attachment its media id names; rows another device
        // attached to the same field meanwhile are orphans too.
        if (keep) {
            const std::optional<std::string> named = fieldMediaId(node.get(), media.fieldId);
            // If the field names m2 and has rows m1 and m2, m1 goes and m2 stays. If the node is
            // not open or the field names nothing, all rows of a kept field stay.
            if (named && *named != media.id) keep = false;
        }
        if (!keep) m_repository.remove(media);
    }
}

QCoro::Task<std::optional<std::string>> MediaAttacher::streamUrl(MediaAttachment media, QObject* viewer) {
    const QPointer<QObject> watched(viewer);
    const std::shared_ptr<const OpenNode> node = m_opened(media.nodeId);
    if (!node) co_return std::nullopt;
    // The file key is unwrapped into the reader and lives only there: a failure destroys
    // it with the reader, and so does a viewer that has gone, or a session that has
    // changed, by the time the reader is ready.
    const CancelToken session = m_sessionCalls.token();
    QCoro::Task<std::unique_ptr<MediaFileReader>> opening = m_repository.openReader(media, node->key);
    std::unique_ptr<MediaFileReader> reader = co_await std::move(opening);
    // The raw pointer stays non-null after the viewer is destroyed while watched turns null, so
    // the pair tells a viewer that has gone from one that was not given.
    if (session.isCancelled() || (viewer && !watched)) co_return std::nullopt;
    std::string url = m_server.serve(std::move(reader), media.mime);
    co_return url;
}

void MediaAttacher::stopStreaming(const std::string& url) { m_server.revoke(url); }

}  // namespace ostrel
