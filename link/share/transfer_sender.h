#pragma once

#include <cstdint>
#include <vector>

#include <qcoro/qcorotask.h>

#include "crypto/primitives/crypto_backend.h"
#include "link/device_identity.h"
#include "link/pairing/paired_session.h"
#include "link/share/transfer_frame.h"

namespace ostrel::link {

// Cuts one sealed share envelope into frames of 32,768 bytes (one empty frame when there
// is nothing to cut).
class TransferSender {
public:
    // Seals the payload for the session and prepares its frames.
    static QCoro::Task<TransferSender> prepare(crypto::CryptoBackend& backend, Bytes payload,
                                               const DeviceIdentity& identity, const PairedSession& session);
    explicit TransferSender(Bytes sealed) : m_sealed(std::move(sealed)) {}
    TransferSender() = default;

    std::int64_t totalFrames() const;
    // std::out_of_range "Index out of range" outside 0 .. total - 1.
    TransferFrame frame(std::int64_t index) const;
    // The body of a "frame" message, built straight from the sealed bytes.
    Bytes frameBody(std::int64_t index) const;
    std::vector<TransferFrame> frames() const;
    const Bytes& sealed() const { return m_sealed; }

private:
    ByteView chunk(std::int64_t index) const;

    Bytes m_sealed;
};

}  // namespace ostrel::link
