#pragma once

#include <cstdint>
#include <map>
#include <optional>

#include <qcoro/qcorotask.h>

#include "crypto/primitives/crypto_backend.h"
#include "link/pairing/paired_session.h"
#include "link/transfer/transfer_frame.h"

namespace ostrel::link {

// Collects the frames of one transfer in any order and opens the joined envelope.
// What a peer can make it store is bounded: at most kMaxTotalFrames frames of at most
// one frame size each.
class TransferReceiver {
public:
    // 4,096 frames of 32 KiB: a sealed transfer of up to 128 MiB.
    static constexpr std::int64_t kMaxTotalFrames = 4096;

    // Stores the frame (a repeated index replaces its chunk) and tells whether every
    // frame has arrived. HandshakeFailure "frame declares an impossible total" (below 1
    // or above the maximum), "frame total changed mid-transfer", "frame index out of
    // range", "frame chunk is too large".
    bool accept(TransferFrame frame);
    bool isComplete() const;
    TransferProgress progress() const;
    // Joins the chunks in order and opens the envelope: HandshakeFailure "transfer is
    // incomplete" unless every frame is there, else the envelope's own failures.
    QCoro::Task<Bytes> finish(crypto::CryptoBackend& backend, const PairedSession& session) const;

private:
    std::map<std::int64_t, Bytes> m_chunks;
    std::optional<std::int64_t> m_total;
};

}  // namespace ostrel::link
