/*
 * Gathers the frames of one sealed transfer and turns them back into the payload. accept makes its
 * checks before touching any state, so a rejected frame leaves what is already stored as it was.
 * finish only reads the stored chunks, and backend and session must stay alive until its task
 * completes.
 */
#include "link/transfer/transfer_receiver.h"

#include "link/pairing/handshake_failure.h"
#include "link/transfer/share_envelope.h"

namespace ostrel::link {

bool TransferReceiver::accept(TransferFrame frame) {
    if (frame.total < 1 || frame.total > kMaxTotalFrames) throw HandshakeFailure("frame declares an impossible total");
    if (m_total && *m_total != frame.total) throw HandshakeFailure("frame total changed mid-transfer");
    if (frame.index < 0 || frame.index >= frame.total) throw HandshakeFailure("frame index out of range");
    if (frame.chunk.size() > TransferFrame::kFrameSize) throw HandshakeFailure("frame chunk is too large");
    m_total = frame.total;
    m_chunks[frame.index] = std::move(frame.chunk);
    return isComplete();
}

bool TransferReceiver::isComplete() const {
    // Stored indexes are distinct and lie within 0 .. total - 1, so the count alone proves that
    // none is missing: with a total of 3, frames 0, 2 and 2 again give a size of 2, not complete.
    return m_total && static_cast<std::int64_t>(m_chunks.size()) == *m_total;
}

TransferProgress TransferReceiver::progress() const {
    return TransferProgress{static_cast<std::int64_t>(m_chunks.size()), m_total.value_or(0)};
}

QCoro::Task<Bytes> TransferReceiver::finish(crypto::CryptoBackend& backend, const PairedSession& session) const {
    if (!isComplete()) throw HandshakeFailure("transfer is incomplete");
    std::size_t size = 0;
    for (const auto& [index, chunk] : m_chunks) size += chunk.size();
    Bytes sealed;
    sealed.reserve(size);
    // Indexes are 0 .. total - 1, all present, and the map keeps them in order.
    for (const auto& [index, chunk] : m_chunks) sealed.insert(sealed.end(), chunk.begin(), chunk.end());
    auto opening = ShareEnvelope::open(backend, std::move(sealed), session);
    co_return co_await opening;
}

}  // namespace ostrel::link
