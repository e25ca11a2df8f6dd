#pragma once

#include <array>
#include <string_view>

namespace ostrel::link::labels {

// Domain-separation labels of the device-link protocols. Every device must use exactly
// these bytes, forever: changing one breaks pairing, share sessions, share files or QR
// transfers with every device built before. Each is distinct from the others and from
// the vault's own purpose words; known-answer tests hold them fixed.
inline constexpr std::string_view kPairingTranscript = "ostrel/pairing-transcript";
inline constexpr std::string_view kPairingSessionKey = "ostrel/pairing-session-key";
inline constexpr std::string_view kPairingCommitment = "ostrel/pairing-commitment";
inline constexpr std::string_view kShareTransfer = "ostrel/share-transfer";
inline constexpr std::string_view kShareFile = "ostrel/share-file";
inline constexpr std::string_view kQrTransfer = "ostrel/qr-transfer";
inline constexpr std::string_view kPairingKeyConfirm = "ostrel/pairing-key-confirm";

inline constexpr std::array<std::string_view, 7> kAll = {kPairingTranscript, kPairingSessionKey, kPairingCommitment,
                                                        kShareTransfer,     kShareFile,         kQrTransfer,
                                                        kPairingKeyConfirm};

}  // namespace ostrel::link::labels
