/*
 * Gathers frames until each index below the declared total has arrived, then opens the envelope
 * they form. The first accepted frame fixes the total and the mode for that transfer: with a
 * backend set, chunks go to m_reader in index order, otherwise they are placed in m_bytes and
 * joined by open. Opening resets the counters but keeps the storage behind the returned payload,
 * which the next first frame, clear or the destructor releases.
 */
#include "link/share/transfer_receiver.h"

#include <algorithm>
#include <cstring>

#include "crypto/common/wipe.h"
#include "link/large_buffer.h"
#include "link/handshake_failure.h"
#include "link/pairing/share_envelope.h"

namespace ostrel::link {

namespace {
constexpr std::size_t kFrame = TransferFrame::kFrameSize;
}

TransferReceiver::~TransferReceiver() { clear(); }

bool TransferReceiver::accept(std::int64_t index, std::int64_t total, ByteView chunk) {
    // These four checks come before any change of state, so a frame they refuse leaves a running
    // transfer as it was.
    if (total < 1 || total > kMaxTotalFrames) throw HandshakeFailure("frame declares an impossible total");
    if (m_total && *m_total != total) throw HandshakeFailure("frame total changed mid-transfer");
    if (index < 0 || index >= total) throw HandshakeFailure("frame index out of range");
    if (chunk.size() > kFrame) throw HandshakeFailure("frame chunk is too large");
    if (!m_total) {
        // An earlier open may have left its payload or reader behind; clear also resets m_total,
        // so the new total is set after it.
        clear();
        m_total = total;
        m_sizes.assign(static_cast<std::size_t>(total), 0);
        if (m_backend) {
            m_reader = std::make_unique<ShareEnvelope::PieceReader>(*m_backend, *m_session,
                                                                    static_cast<std::size_t>(total) * kFrame);
        } else {
            // Address space for the declared size; pages are only touched as chunks arrive.
            reserveLarge(m_bytes, static_cast<std::size_t>(total) * kFrame);
        }
    }
    std::uint32_t& size = m_sizes[static_cast<std::size_t>(index)];
    if (m_reader && index < m_nextToOpen) throw HandshakeFailure("frame repeated after it was read");
    // A repeated index is counted once, because its size is already nonzero.
    if (size == 0) ++m_received;
    // Storing size + 1 tells an empty chunk (1) from a missing one (0).
    size = static_cast<std::uint32_t>(chunk.size()) + 1;
    if (m_reader && index == m_nextToOpen) {
        stream(chunk);
        return isComplete();
    }
    const std::size_t at = static_cast<std::size_t>(index) * kFrame;
    // A frame that lands exactly at the end is appended, which avoids zero-filling the space
    // first. Otherwise the buffer grows over the gap: frame 2 arriving first goes to 65,536,
    // leaving room for frames 0 and 1.
    if (at == m_bytes.size()) {
        m_bytes.insert(m_bytes.end(), chunk.begin(), chunk.end());
    } else {
        if (m_bytes.size() < at + chunk.size()) m_bytes.resize(at + chunk.size());
        std::copy(chunk.begin(), chunk.end(), m_bytes.begin() + static_cast<std::ptrdiff_t>(at));
    }
    return isComplete();
}

// Only the addresses are kept, so both objects must still exist when the first frame of a transfer
// uses them. accept looks at m_backend only on that frame, so a transfer already under way keeps
// its mode.
void TransferReceiver::openAsFramesArrive(crypto::CryptoBackend& backend, const PairedSession& session) {
    m_backend = &backend;
    m_session = &session;
}

// Reads the frame in turn, then those that had arrived ahead of it.
void TransferReceiver::stream(ByteView chunk) {
    m_reader->append(chunk);
    ++m_nextToOpen;
    // If frames arrive as 0, 2, 1, frame 2 waits in m_bytes; frame 1 is appended from the message,
    // then this loop appends frame 2 and m_nextToOpen becomes 3. The bound keeps the index inside
    // m_sizes.
    while (m_nextToOpen < *m_total && m_sizes[static_cast<std::size_t>(m_nextToOpen)] != 0) {
        const std::size_t at = static_cast<std::size_t>(m_nextToOpen) * kFrame;
        m_reader->append(ByteView(m_bytes).subspan(at, m_sizes[static_cast<std::size_t>(m_nextToOpen)] - 1));
        ++m_nextToOpen;
    }
}

bool TransferReceiver::isComplete() const { return m_total && m_received == *m_total; }

TransferProgress TransferReceiver::progress() const { return TransferProgress{m_received, m_total.value_or(0)}; }

std::span<std::uint8_t> TransferReceiver::open(crypto::CryptoBackend& backend, const PairedSession& session,
                                               const ShareEnvelope::PayloadReader& read) {
    if (!isComplete()) throw HandshakeFailure("transfer is incomplete");
    if (m_reader) {
        // The state is reset before finish runs, so the next frame starts a new transfer even if
        // it throws. m_reader itself stays until clear.
        m_sizes.clear();
        m_received = 0;
        m_total.reset();
        m_nextToOpen = 0;
        crypto::wipe(m_bytes);
        Bytes().swap(m_bytes);
        return m_reader->finish(backend, read);
    }
    // Senders fill every frame but the last; chunks that fell short are closed up.
    std::size_t joined = 0;
    for (std::size_t i = 0; i < m_sizes.size(); ++i) {
        const std::size_t size = m_sizes[i] - 1;
        // Sizes 32,768, 100 and 50 move frame 2 from 65,536 down to 32,868 and end at 32,918.
        // memmove is needed because the ranges overlap when the gap is smaller than the chunk.
        if (joined != i * kFrame) std::memmove(m_bytes.data() + joined, m_bytes.data() + i * kFrame, size);
        joined += size;
    }
    m_bytes.resize(joined);
    // The chunks are spent whatever the outcome: a later frame starts a new transfer.
    m_sizes.clear();
    m_received = 0;
    m_total.reset();
    return ShareEnvelope::openInPlace(backend, m_bytes, session, read);
}

QCoro::Task<Bytes> TransferReceiver::finish(crypto::CryptoBackend& backend, const PairedSession& session) {
    const std::span<std::uint8_t> payload = open(backend, session);
    // The payload is copied out before clear zeroes the buffer it lies in.
    Bytes out(payload.begin(), payload.end());
    clear();
    co_return out;
}

void TransferReceiver::clear() {
    // Wiping must come before the swap, which gives the storage up. m_backend and m_session are
    // left set, so later transfers are also read on arrival.
    crypto::wipe(m_bytes);
    Bytes().swap(m_bytes);
    m_reader.reset();
    m_nextToOpen = 0;
    m_sizes.clear();
    m_received = 0;
    m_total.reset();
}

}  // namespace ostrel::link
