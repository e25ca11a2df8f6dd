#pragma once

#include <array>
#include <string_view>

namespace ostrel::crypto::labels {

// Every AEAD box and derived key of the vault is bound to a purpose word under one
// common label. The words are fixed forever (stored data depends on them) and must
// stay distinct from each other; a test holds them to that.
inline constexpr std::string_view kDomain = "ostrel";

inline constexpr std::string_view kSealedBox = "sealed-box";
inline constexpr std::string_view kNode = "node";
inline constexpr std::string_view kGrant = "grant";
inline constexpr std::string_view kGrantMeta = "grant-meta";
inline constexpr std::string_view kMethod = "method";
inline constexpr std::string_view kMediaKey = "media";
inline constexpr std::string_view kMediaChunk = "media-chunk";
inline constexpr std::string_view kBiometricWrap = "biometric-wrap";
inline constexpr std::string_view kKeystore = "keystore";
// This device's own cache of opened grants (never leaves the device).
inline constexpr std::string_view kGrantCache = "grant-cache";

inline constexpr std::array<std::string_view, 10> kAllPurposeWords = {
    kSealedBox, kNode,          kGrant,    kGrantMeta, kMethod, kMediaKey, kMediaChunk,
    kBiometricWrap, kKeystore, kGrantCache};

}  // namespace ostrel::crypto::labels
