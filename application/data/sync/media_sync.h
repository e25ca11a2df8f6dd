#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QObject>
#include <QTimer>
#ifndef Q_MOC_RUN
#include <qcoro/qcorotask.h>
#endif

#include "application/data/media/media_attachment.h"
#include "application/data/sync/media_sync_progress.h"
#include "common/completer.h"
#include "link/transport/wire_message.h"

namespace ostrel {

class MediaRepository;
class EncryptedFileStore;

// One exchange of attachment files between two devices after a sync round. Each side
// sends its inventory, asks for the files it lacks whose node it already has, and streams
// what the other asks for as stored (ciphertext, frames of kFrameBytes read from disk one
// at a time); nothing is decrypted. A file cut off midway stays on disk under a name
// remembered for its media id, and the next exchange asks only for the rest.
//
// Messages: "mx-inv" (inventory list), "mx-want" {"id","have"} (see media_inventory),
// "mx-frame" (raw bytes), "mx-eob" {"id"}, "mx-wants-done" (empty). Incoming messages are handled one after
// another, each to its end. Any failure ends the exchange; so do both sides being done
// and the idle limit passing with no message.
class MediaSync final : public QObject {
    Q_OBJECT
public:
    static constexpr std::size_t kFrameBytes = 32 * 1024;
    static constexpr const char* kInventory = "mx-inv";
    static constexpr const char* kWant = "mx-want";
    static constexpr const char* kFrame = "mx-frame";
    static constexpr const char* kEndOfBlob = "mx-eob";
    static constexpr const char* kWantsDone = "mx-wants-done";

    // Completes once the message is handed to the channel.
    using Send = std::function<QCoro::Task<void>(link::WireMessage)>;
    using Progress = std::function<void(const MediaSyncProgress&)>;

    MediaSync(MediaRepository& repository, Progress progress, Send send, EncryptedFileStore& files,
              std::chrono::milliseconds idleLimit = std::chrono::seconds(30));
    ~MediaSync() override;

    // Sends this side's inventory.
    void start();
    void handle(const link::WireMessage& message);

    bool finished() const { return m_finished; }
    // Completes once, when the exchange ends.
    Completer<bool> completion() const { return m_completion; }
    const MediaSyncProgress& progress() const { return m_progress; }

private:
    struct Incoming {
        MediaAttachment row;
        std::string fileName;
        std::int64_t onDisk = 0;
    };

    QCoro::Task<void> drain();
    QCoro::Task<void> handleOne(link::WireMessage message);
    QCoro::Task<void> onInventory(ByteView body);
    QCoro::Task<void> requestNext();
    QCoro::Task<void> serve(ByteView body);
    void onFrame(ByteView body);
    QCoro::Task<void> finishBlob();
    QCoro::Task<void> send(const std::string& type, Bytes body);
    void report();
    void finishIfBothDone();
    void finish();

    MediaRepository& m_repository;
    Progress m_onProgress;
    Send m_send;
    EncryptedFileStore& m_files;
    QTimer m_idle;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);

    bool m_finished = false;
    Completer<bool> m_completion;
    std::deque<link::WireMessage> m_inbox;
    bool m_draining = false;
    std::deque<MediaAttachment> m_wanted;
    std::optional<Incoming> m_incoming;
    bool m_ownWantsDone = false;
    bool m_peerWantsDone = false;
    MediaSyncProgress m_progress;
    std::int64_t m_receivedDone = 0;
};

}  // namespace ostrel
