/*
 * Exchanges missing media blobs with one peer over a message link, in both directions at once.
 * Each side sends its inventory, then requests the rows it lacks one by one, giving the number of
 * bytes it already holds; the peer answers with frames and an end marker, which triggers the next
 * request. Incoming messages pass through a queue with a single drainer, so handlers run in order
 * and never overlap, even while suspended. The exchange ends when both sides have no more wants,
 * on an error, or when the idle timer fires.
 */
#include "application/data/sync/media_sync.h"

#include <algorithm>
#include <map>
#include <set>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "application/core/async/detach.h"
#include "application/data/media/encrypted_file_store.h"
#include "application/data/media/media_repository.h"
#include "application/data/sync/media_inventory.h"

namespace ostrel {

namespace {

// The media ids some exchange is receiving right now, per device: a second exchange for
// the same id (two peers at once) leaves it to the first instead of writing into, and
// then deleting, the same partial file.
std::set<std::string>& receiving(const MediaRepository& repository) {
    // Keyed by the repository's address, so exchanges over the same repository share one set.
    // Nothing here locks: they must run on one thread.
    static std::map<const MediaRepository*, std::set<std::string>> inFlight;
    return inFlight[&repository];
}

Bytes idBody(const std::string& id) {
    nlohmann::ordered_json json;
    json["id"] = id;
    return toBytes(json.dump());
}

}  // namespace

MediaSync::MediaSync(MediaRepository& repository, Progress progress, Send send, EncryptedFileStore& files,
                     std::chrono::milliseconds idleLimit)
    : m_repository(repository), m_onProgress(std::move(progress)), m_send(std::move(send)), m_files(files) {
    m_idle.setSingleShot(true);
    m_idle.setInterval(idleLimit);
    connect(&m_idle, &QTimer::timeout, this, [this] { finish(); });
}

// Suspended coroutines hold their own reference to the alive flag and test it after resuming,
// before they touch a member. A new co_await followed by member access needs the same test.
MediaSync::~MediaSync() {
    *m_alive = false;
    if (m_incoming) receiving(m_repository).erase(m_incoming->row.id);
}

void MediaSync::start() {
    m_idle.start();
    detach(this, send(kInventory, media_inventory::encode(m_repository.all())));
}

void MediaSync::handle(const link::WireMessage& message) {
    if (m_finished) return;
    m_idle.start();
    m_inbox.push_back(message);
    // A running drain picks the message up itself; starting a second one would let two handlers
    // interleave at their co_awaits.
    if (!m_draining) detach(this, drain());
}

QCoro::Task<void> MediaSync::drain() {
    m_draining = true;
    const std::shared_ptr<bool> alive = m_alive;
    while (*alive && !m_finished && !m_inbox.empty()) {
        link::WireMessage message = std::move(m_inbox.front());
        m_inbox.pop_front();
        try {
            QCoro::Task<void> handled = handleOne(std::move(message));
            co_await std::move(handled);
        } catch (const std::exception&) {
            // The handler may have failed because this object went away while it waited; finish
            // would then touch dead members.
            if (!*alive) co_return;
            finish();
        }
    }
    if (*alive) m_draining = false;
}

// The message is taken by value so that its body lives in this coroutine's frame: onInventory and
// serve hold only a view of it across their own waits. Unknown types are ignored.
QCoro::Task<void> MediaSync::handleOne(link::WireMessage message) {
    if (message.type == kInventory) {
        QCoro::Task<void> recorded = onInventory(message.body);
        co_await std::move(recorded);
    } else if (message.type == kWant) {
        QCoro::Task<void> served = serve(message.body);
        co_await std::move(served);
    } else if (message.type == kFrame) {
        onFrame(message.body);
    } else if (message.type == kEndOfBlob) {
        QCoro::Task<void> finished = finishBlob();
        co_await std::move(finished);
    } else if (message.type == kWantsDone) {
        m_peerWantsDone = true;
        finishIfBothDone();
    }
}

QCoro::Task<void> MediaSync::send(const std::string& type, Bytes body) {
    QCoro::Task<void> sent = m_send(link::WireMessage{type, std::move(body)});
    co_await std::move(sent);
}

// The bytes on disk include those resumed from an earlier exchange: with 3000 bytes in finished
// blobs and 500 of the current one on disk, 3500 is reported. If the current blob is then
// discarded, its 500 drop out again.
void MediaSync::report() {
    m_progress.bytesReceived = m_receivedDone + (m_incoming ? m_incoming->onDisk : 0);
    m_progress.label = m_incoming ? m_incoming->row.mime : std::string();
    if (m_onProgress) m_onProgress(m_progress);
}

QCoro::Task<void> MediaSync::onInventory(ByteView body) {
    const std::vector<MediaAttachment> theirs = media_inventory::decode(body);
    for (MediaAttachment& row : m_repository.missingFrom(theirs)) {
        row.fileName.clear();
        m_progress.bytesToReceive += row.byteLength;
        m_wanted.push_back(std::move(row));
    }
    std::set<std::string> theirIds;
    for (const MediaAttachment& row : theirs) theirIds.insert(row.id);
    // An upper estimate: the peer may get some of these rows from another exchange and never ask
    // for them here.
    for (const MediaAttachment& own : m_repository.all()) {
        if (!theirIds.contains(own.id)) m_progress.bytesToSend += own.byteLength;
    }
    report();
    QCoro::Task<void> next = requestNext();
    co_await std::move(next);
}

QCoro::Task<void> MediaSync::requestNext() {
    const std::shared_ptr<bool> alive = m_alive;
    for (;;) {
        if (m_wanted.empty()) {
            m_ownWantsDone = true;
            QCoro::Task<void> sent = send(kWantsDone, {});
            co_await std::move(sent);
            if (!*alive) co_return;
            finishIfBothDone();
            co_return;
        }
        const MediaAttachment& row = m_wanted.front();
        // Taken meanwhile by another exchange, or being received by one: not ours to fetch.
        if (receiving(m_repository).contains(row.id) || m_repository.missingFrom({row}).empty()) {
            // Subtracted before the pop, which leaves row dangling.
            m_progress.bytesToReceive -= row.byteLength;
            m_wanted.pop_front();
            continue;
        }
        break;
    }
    Incoming incoming;
    // The row stays at the front of the queue while its blob is received; finishBlob removes it.
    incoming.row = m_wanted.front();
    // A pending name means an earlier exchange left a partial file. With 1000 of 4000 bytes on
    // disk, the want says 1000 and the peer sends only the rest. The name is recorded before any
    // byte is written, so that an interrupted transfer can be found again.
    const std::optional<std::string> pending = m_repository.pendingFileName(incoming.row.id);
    incoming.fileName = pending ? *pending : m_files.fileNameFor();
    m_repository.recordPending(incoming.row.id, incoming.fileName);
    incoming.onDisk = m_files.ciphertextLength(incoming.fileName);
    // There is no co_await between the check above and this claim, so two exchanges cannot both
    // take the same id.
    receiving(m_repository).insert(incoming.row.id);
    const Bytes want = media_inventory::encodeWant({incoming.row.id, incoming.onDisk});
    m_incoming = std::move(incoming);
    report();
    QCoro::Task<void> sent = send(kWant, want);
    co_await std::move(sent);
}

QCoro::Task<void> MediaSync::serve(ByteView body) {
    const std::shared_ptr<bool> alive = m_alive;
    const media_inventory::Want want = media_inventory::decodeWant(body);
    const std::string& id = want.id;
    const std::int64_t have = want.have;
    std::optional<MediaAttachment> found;
    for (MediaAttachment& row : m_repository.all()) {
        if (row.id == id) {
            found = std::move(row);
            break;
        }
    }
    // An unknown id gets no frames but still the end marker below; without it the peer would wait
    // for a blob that never comes instead of moving on to its next want.
    if (found) {
        // A negative offset starts from 0, and one past the end sends no frames. The skipped bytes
        // count as sent, since bytesToSend was summed from whole blobs.
        std::int64_t at = std::clamp<std::int64_t>(have, 0, found->byteLength);
        m_progress.bytesSent += at;
        report();
        while (at < found->byteLength) {
            const std::int64_t end = std::min<std::int64_t>(at + static_cast<std::int64_t>(kFrameBytes), found->byteLength);
            Bytes frame = m_files.readCiphertextRange(found->fileName, at, end);
            if (frame.empty()) throw std::runtime_error("the stored file ends early");
            // Read before the frame is moved away. The offset advances by what was really read,
            // which may be less than the range asked for.
            const auto length = static_cast<std::int64_t>(frame.size());
            QCoro::Task<void> sent = send(kFrame, std::move(frame));
            co_await std::move(sent);
            if (!*alive || m_finished) co_return;
            at += length;
            m_progress.bytesSent += length;
            report();
        }
    }
    QCoro::Task<void> ended = send(kEndOfBlob, idBody(id));
    co_await std::move(ended);
}

void MediaSync::onFrame(ByteView body) {
    if (!m_incoming) return;
    // More than announced: the file could never be imported, so stop writing now.
    if (m_incoming->onDisk + static_cast<std::int64_t>(body.size()) > m_incoming->row.byteLength) {
        // The pending record goes with the file, or a later exchange would try to resume from it.
        // The throw is caught in drain, which ends the exchange.
        m_files.remove(m_incoming->fileName);
        m_repository.clearPending(m_incoming->row.id);
        throw std::runtime_error("more bytes than announced");
    }
    m_files.appendCiphertext(m_incoming->fileName, body);
    m_incoming->onDisk += static_cast<std::int64_t>(body.size());
    report();
}

QCoro::Task<void> MediaSync::finishBlob() {
    if (!m_incoming) co_return;
    Incoming incoming = std::move(*m_incoming);
    m_incoming.reset();
    receiving(m_repository).erase(incoming.row.id);
    // Imported before the pending record is cleared, so that at each moment one of the two still
    // names the file. A blob of the wrong length is discarded, and as its row leaves the queue
    // below, this exchange does not ask for it again.
    if (m_files.ciphertextLength(incoming.fileName) == incoming.row.byteLength) {
        MediaAttachment row = incoming.row;
        row.fileName = incoming.fileName;
        m_repository.importSyncedMedia(row);
        m_repository.clearPending(row.id);
        m_receivedDone += row.byteLength;
    } else {
        m_files.remove(incoming.fileName);
        m_repository.clearPending(incoming.row.id);
    }
    if (!m_wanted.empty()) m_wanted.pop_front();
    report();
    QCoro::Task<void> next = requestNext();
    co_await std::move(next);
}

void MediaSync::finishIfBothDone() {
    // Running out of own wants is not enough: the peer may still need blobs served from here.
    if (m_ownWantsDone && m_peerWantsDone) finish();
}

// Reached from the idle timer, from a failed handler and from the normal end, so a repeated call
// does nothing. The flag also stops serve between frames and drain between messages.
void MediaSync::finish() {
    if (m_finished) return;
    m_finished = true;
    m_idle.stop();
    // Frees the id for other exchanges. A partial file still on record as pending is left in
    // place, to be resumed later.
    if (m_incoming) receiving(m_repository).erase(m_incoming->row.id);
    m_progress.ended = true;
    report();
    m_completion.complete(true);
}

}  // namespace ostrel
