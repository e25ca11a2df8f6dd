#pragma once

#include <chrono>
#include <memory>

#include "application/data/sync/media_sync.h"

namespace ostrel {

class SyncSession;

// The media side of one sync session: at the end of each round it starts one exchange
// (unless one still runs) and hands it the session's media messages; once an exchange
// has ended its messages are dropped until the next round starts another. Bind start
// and handle to the session's onStartMedia and onMediaMessage, then attach the session.
class SessionMediaSync {
public:
    SessionMediaSync(MediaRepository& repository, EncryptedFileStore& files, MediaSync::Progress progress = {},
                     std::chrono::milliseconds idleLimit = std::chrono::seconds(30));
    ~SessionMediaSync();

    // The session whose send chain the exchanges use; it must outlive this.
    void attach(SyncSession& session) { m_session = &session; }
    void start();
    void handle(const link::WireMessage& message);
    // The digest of this device's media inventory (media_inventory::digestOf).
    std::int64_t inventoryDigest() const;
    // The running exchange, or the last one; nothing before the first.
    MediaSync* current() const { return m_current.get(); }

private:
    MediaRepository& m_repository;
    EncryptedFileStore& m_files;
    MediaSync::Progress m_progress;
    std::chrono::milliseconds m_idleLimit;
    SyncSession* m_session = nullptr;
    std::unique_ptr<MediaSync> m_current;
};

}  // namespace ostrel
