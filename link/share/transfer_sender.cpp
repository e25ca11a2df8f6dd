/*
 * Seals a payload and serves the sealed bytes as numbered frames. prepare stores the envelope in
 * m_sealed, and totalFrames and chunk work out the cuts from its length on each call, so frames
 * can be asked for in any order and again.
 */
#include "link/share/transfer_sender.h"

#include <algorithm>
#include <stdexcept>

#include "link/pairing/share_envelope.h"

namespace ostrel::link {

// backend, identity and session are held by reference across the co_await and must outlive the
// task.
QCoro::Task<TransferSender> TransferSender::prepare(crypto::CryptoBackend& backend, Bytes payload,
                                                    const DeviceIdentity& identity, const PairedSession& session) {
    auto sealing = ShareEnvelope::seal(backend, std::move(payload), identity, session);
    Bytes sealed = co_await sealing;
    co_return TransferSender(std::move(sealed));
}

std::int64_t TransferSender::totalFrames() const {
    if (m_sealed.empty()) return 1;
    // Rounds up: 70,000 bytes give 3 frames, 32,768 give 1.
    return static_cast<std::int64_t>((m_sealed.size() + TransferFrame::kFrameSize - 1) / TransferFrame::kFrameSize);
}

ByteView TransferSender::chunk(std::int64_t index) const {
    if (index < 0 || index >= totalFrames()) throw std::out_of_range("Index out of range");
    const std::size_t start = static_cast<std::size_t>(index) * TransferFrame::kFrameSize;
    // The last chunk may be short: with 70,000 bytes, index 2 runs from 65,536 to 70,000, so 4,464
    // bytes.
    const std::size_t end = std::min(start + TransferFrame::kFrameSize, m_sealed.size());
    return ByteView(m_sealed).subspan(start, end - start);
}

TransferFrame TransferSender::frame(std::int64_t index) const {
    const ByteView bytes = chunk(index);
    return TransferFrame{index, totalFrames(), Bytes(bytes.begin(), bytes.end())};
}

// Encodes from a view of m_sealed, sparing the chunk copy that frame makes.
Bytes TransferSender::frameBody(std::int64_t index) const {
    return TransferFrame::encode(index, totalFrames(), chunk(index));
}

std::vector<TransferFrame> TransferSender::frames() const {
    std::vector<TransferFrame> out;
    for (std::int64_t i = 0; i < totalFrames(); ++i) out.push_back(frame(i));
    return out;
}

}  // namespace ostrel::link
