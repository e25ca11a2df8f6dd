/*
 * Runs at most one media exchange at a time over an attached session. Starting does nothing before
 * a session is attached or while an exchange is unfinished; otherwise it replaces the finished
 * one. Incoming messages reach only an unfinished exchange.
 */
#include "application/data/sync/session_media_sync.h"

#include <stdexcept>

#include "application/data/media/media_repository.h"
#include "application/data/sync/media_inventory.h"
#include "application/data/sync/sync_session.h"

namespace ostrel {

namespace {

// Turns a refused send, reported as false, into an exception, since the exchange's send callback
// returns no value.
QCoro::Task<void> sendOn(SyncSession* session, link::WireMessage message) {
    QCoro::Task<bool> sending = session->sendMedia(std::move(message));
    const bool sent = co_await std::move(sending);
    if (!sent) throw std::runtime_error("the sync session no longer sends");
}

}  // namespace

SessionMediaSync::SessionMediaSync(MediaRepository& repository, EncryptedFileStore& files,
                                   MediaSync::Progress progress, std::chrono::milliseconds idleLimit)
    : m_repository(repository), m_files(files), m_progress(std::move(progress)), m_idleLimit(idleLimit) {}

SessionMediaSync::~SessionMediaSync() = default;

void SessionMediaSync::start() {
    if (m_session == nullptr || (m_current && !m_current->finished())) return;
    SyncSession* session = m_session;
    // Captures the session pointer instead of this object, so attaching another session later does
    // not redirect an exchange that is already running.
    MediaSync::Send send = [session](link::WireMessage message) { return sendOn(session, std::move(message)); };
    // The finished exchange goes once its own handlers have returned.
    if (m_current) m_current.release()->deleteLater();
    m_current = std::make_unique<MediaSync>(m_repository, m_progress, std::move(send), m_files, m_idleLimit);
    m_current->start();
}

std::int64_t SessionMediaSync::inventoryDigest() const {
    return media_inventory::digestOf(m_repository.all());
}

void SessionMediaSync::handle(const link::WireMessage& message) {
    if (m_current && !m_current->finished()) m_current->handle(message);
}

}  // namespace ostrel
