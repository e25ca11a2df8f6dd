#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include <qcoro/qcorotask.h>

#include "crypto/primitives/crypto_backend.h"
#include "link/pairing/paired_session.h"
#include "link/pairing/share_envelope.h"
#include "link/share/transfer_frame.h"

namespace ostrel::link {

// Collects the frames of one transfer in any order and opens the joined envelope.
// Each chunk is copied once, straight to its place in one buffer (frame i at
// i × 32,768), where the envelope is then opened without further copies. Once told the
// session, it reads the envelope as the frames arrive instead: in order, each decrypted
// straight from the message and its text decoded to its place in the one payload-sized
// buffer (a frame ahead of its turn waits in the joining buffer), so that only the tag
// and the signature are left for the end; nothing decrypted is handed on before both
// have held.
// What a peer can make it store is bounded: at most kMaxTotalFrames frames of at most
// one frame size each.
class TransferReceiver {
public:
    // 4,096 frames of 32 KiB: a sealed transfer of up to 128 MiB.
    static constexpr std::int64_t kMaxTotalFrames = 4096;

    TransferReceiver() = default;
    TransferReceiver(const TransferReceiver&) = delete;
    TransferReceiver& operator=(const TransferReceiver&) = delete;
    ~TransferReceiver();

    // Stores the frame (a repeated index replaces its chunk) and tells whether every
    // frame has arrived. HandshakeFailure "frame declares an impossible total" (below 1
    // or above the maximum), "frame total changed mid-transfer", "frame index out of
    // range", "frame chunk is too large".
    // Decrypts frames as they arrive from the next transfer on. A frame repeated after it
    // was decrypted is then refused: HandshakeFailure "frame repeated after it was read".
    void openAsFramesArrive(crypto::CryptoBackend& backend, const PairedSession& session);

    bool accept(const TransferFrame& frame) { return accept(frame.index, frame.total, frame.chunk); }
    bool accept(std::int64_t index, std::int64_t total, ByteView chunk);
    bool isComplete() const;
    TransferProgress progress() const;
    // Joins the chunks in order and opens the envelope: HandshakeFailure "transfer is
    // incomplete" unless every frame is there, else the envelope's own failures.
    QCoro::Task<Bytes> finish(crypto::CryptoBackend& backend, const PairedSession& session);
    // The same, opened where the chunks lie: the payload's place in this receiver's
    // buffer, valid until the receiver changes. The frames are spent by it: the next one
    // starts a new transfer.
    std::span<std::uint8_t> open(crypto::CryptoBackend& backend, const PairedSession& session,
                                 const ShareEnvelope::PayloadReader& read = {});
    // Zeroes and frees what was received (opened payloads hold secrets).
    void clear();

private:
    void stream(ByteView chunk);

    crypto::CryptoBackend* m_backend = nullptr;  // set while frames are read on arrival
    const PairedSession* m_session = nullptr;
    std::unique_ptr<ShareEnvelope::PieceReader> m_reader;
    std::int64_t m_nextToOpen = 0;
    Bytes m_bytes;                      // chunk i at i × kFrameSize
    std::vector<std::uint32_t> m_sizes;  // chunk i's size + 1; 0 while missing
    std::int64_t m_received = 0;
    std::optional<std::int64_t> m_total;
};

}  // namespace ostrel::link
