/*
 * Issues, checks and stores signed device removals, and builds the byte layout that authority
 * statements share. Both issue and isValid rebuild the signed bytes from the device key and time,
 * so a change to either field breaks the signature. Reading JSON checks only its form; call
 * isValid before acting on a removal.
 */
#include "application/data/sync/device_revocation.h"

#include "crypto/common/base64.h"
#include "crypto/common/json_int64.h"
#include "crypto/primitives/crypto_backend.h"
#include "crypto/primitives/crypto_errors.h"

namespace ostrel {

namespace {

constexpr std::string_view kLabel = "ostrel.sync.device-revocation.v1";

// The reference points into the given JSON, which must outlive its use.
const std::string& requiredText(const nlohmann::json& json, const char* name) {
    const auto it = json.find(name);
    if (it == json.end() || !it->is_string()) {
        throw crypto::MalformedRecordError(std::string("revocation needs the text ") + name);
    }
    return it->get_ref<const std::string&>();
}

}  // namespace

// The zero byte marks where the label ends. Example: a time of 258 is written as six 0 bytes, then
// 1 and 2. The unsigned cast gives negative times a fixed form as well, their two's complement
// bits.
Bytes authorityStatement(std::string_view label, ByteView deviceKey, std::int64_t time) {
    Bytes out(label.begin(), label.end());
    out.push_back(0);
    out.insert(out.end(), deviceKey.begin(), deviceKey.end());
    const auto bits = static_cast<std::uint64_t>(time);
    for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(bits >> shift));
    return out;
}

Bytes DeviceRevocation::signedBytes(ByteView deviceKey, std::int64_t time) {
    return authorityStatement(kLabel, deviceKey, time);
}

DeviceRevocation DeviceRevocation::issue(std::int64_t time, const crypto::AsymmetricKeyPair& authority,
                                         crypto::CryptoBackend& backend, ByteView deviceKey) {
    DeviceRevocation revocation;
    revocation.deviceKey.assign(deviceKey.begin(), deviceKey.end());
    revocation.time = time;
    revocation.signature = backend.sign(signedBytes(deviceKey, time), authority.privateKey, authority.publicKey);
    return revocation;
}

bool DeviceRevocation::isValid(crypto::CryptoBackend& backend, ByteView authorityPublicKey) const {
    // A version of 2 or more is refused before the signature is looked at, though fromJson still
    // reads such a record and toJson writes it back with its version.
    return version < 2 && backend.verify(signedBytes(deviceKey, time), authorityPublicKey, signature);
}

nlohmann::ordered_json DeviceRevocation::toJson() const {
    nlohmann::ordered_json json;
    json["d"] = crypto::toBase64(deviceKey);
    json["t"] = time;
    json["s"] = crypto::toBase64(signature);
    // Version 1 is left out, and fromJson falls back to the field's default of 1, so the value
    // survives a round trip.
    if (version != 1) json["v"] = version;
    if (secondSignature) json["ps"] = crypto::toBase64(*secondSignature);
    return json;
}

DeviceRevocation DeviceRevocation::fromJson(const nlohmann::json& json) {
    if (!json.is_object()) throw crypto::MalformedRecordError("revocation is not an object");
    DeviceRevocation revocation;
    revocation.deviceKey = crypto::fromBase64(requiredText(json, "d"));
    const auto t = json.find("t");
    const std::optional<std::int64_t> time = t == json.end() ? std::nullopt : crypto::jsonInt64(*t);
    if (!time) throw crypto::MalformedRecordError("revocation needs the integer t");
    revocation.time = *time;
    revocation.signature = crypto::fromBase64(requiredText(json, "s"));
    if (const auto v = json.find("v"); v != json.end()) {
        const std::optional<std::int64_t> version = crypto::jsonInt64(*v);
        if (!version) throw crypto::MalformedRecordError("revocation version is not an integer");
        revocation.version = *version;
    }
    // "ps" may be missing, but when present it must be a text; even a null throws.
    if (json.contains("ps")) revocation.secondSignature = crypto::fromBase64(requiredText(json, "ps"));
    return revocation;
}

}  // namespace ostrel
