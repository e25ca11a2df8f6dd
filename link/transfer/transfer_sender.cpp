/*
 * Seals a payload once, then cuts the sealed bytes into numbered frames that all state the same
 * total. frame and frames only read those bytes, so a frame can be made again at any time with the
 * same content.
 */
#include "link/transfer/transfer_sender.h"

#include <algorithm>
#include <stdexcept>

#include "link/transfer/share_envelope.h"

namespace ostrel::link {

QCoro::Task<TransferSender> TransferSender::prepare(crypto::CryptoBackend& backend, Bytes payload,
                                                    const DeviceIdentity& identity, const PairedSession& session) {
    auto sealing = ShareEnvelope::seal(backend, std::move(payload), identity, session);
    Bytes sealed = co_await sealing;
    co_return TransferSender(std::move(sealed));
}

std::int64_t TransferSender::totalFrames() const {
    // Even an empty buffer travels as one frame with an empty chunk, because the receiver rejects
    // a total below 1.
    if (m_sealed.empty()) return 1;
    // Rounds up: with frames of 32 KiB, 32,769 sealed bytes give 2 frames, and the end computed in
    // frame() cuts the second to 1 byte.
    return static_cast<std::int64_t>((m_sealed.size() + TransferFrame::kFrameSize - 1) / TransferFrame::kFrameSize);
}

TransferFrame TransferSender::frame(std::int64_t index) const {
    const std::int64_t total = totalFrames();
    if (index < 0 || index >= total) throw std::out_of_range("Index out of range");
    const std::size_t start = static_cast<std::size_t>(index) * TransferFrame::kFrameSize;
    const std::size_t end = std::min(start + TransferFrame::kFrameSize, m_sealed.size());
    return TransferFrame{index, total, Bytes(m_sealed.begin() + static_cast<std::ptrdiff_t>(start),
                                             m_sealed.begin() + static_cast<std::ptrdiff_t>(end))};
}

std::vector<TransferFrame> TransferSender::frames() const {
    std::vector<TransferFrame> out;
    for (std::int64_t i = 0; i < totalFrames(); ++i) out.push_back(frame(i));
    return out;
}

}  // namespace ostrel::link
