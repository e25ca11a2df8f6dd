/*
 * Writes and reads the JSON bodies by which two devices compare their media rows and ask for a
 * blob. The encoder's fixed key order also carries the digest, which hashes each row in its
 * encoded form, so changing a key or its order changes the digests too. Decoding goes through
 * shared helpers that throw on a missing or mistyped member, so a message is used whole or not at
 * all.
 */
#include "application/data/sync/media_inventory.h"

#include <stdexcept>

#include <nlohmann/json.hpp>

#include "application/data/sync/sync_manifest.h"
#include "crypto/common/base64.h"
#include "crypto/common/json_int64.h"
#include "crypto/common/json_reader.h"

namespace ostrel::media_inventory {

namespace {

using Json = nlohmann::json;

// The returned reference points into json, which must outlive it.
const std::string& textMember(const Json& json, const char* name) {
    const auto it = json.find(name);
    if (it == json.end() || !it->is_string()) throw std::runtime_error(std::string("missing ") + name);
    return it->get_ref<const std::string&>();
}

// A value that jsonInt64 turns down is reported as missing, like an absent key.
std::int64_t intMember(const Json& json, const char* name) {
    const auto it = json.find(name);
    const std::optional<std::int64_t> value = it == json.end() ? std::nullopt : crypto::jsonInt64(*it);
    if (!value) throw std::runtime_error(std::string("missing ") + name);
    return *value;
}

Json parse(ByteView body, std::size_t maxBytes, int depth) {
    if (body.size() > maxBytes) throw std::runtime_error("media message too large");
    return crypto::parseJson<Json>(body, depth);
}

}  // namespace

// The file name is not written: it belongs to this device's store, and the receiver picks its own.
Bytes encode(const std::vector<MediaAttachment>& rows) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const MediaAttachment& row : rows) {
        nlohmann::ordered_json entry;
        entry["id"] = row.id;
        entry["n"] = row.nodeId;
        entry["f"] = row.fieldId;
        entry["m"] = row.mime;
        entry["b"] = row.byteLength;
        entry["k"] = crypto::toBase64(row.wrappedKey);
        if (row.waveform) entry["w"] = crypto::toBase64(*row.waveform);
        list.push_back(std::move(entry));
    }
    return toBytes(list.dump());
}

std::int64_t digestOf(const std::vector<MediaAttachment>& rows) {
    // XOR makes the order of rows irrelevant, but two equal rows would cancel out; starting from
    // the row count still tells such a list from an empty one, whose digest is 0.
    std::uint64_t digest = static_cast<std::uint64_t>(rows.size()) * fnv::kPrime;
    for (const MediaAttachment& row : rows) digest ^= static_cast<std::uint64_t>(fnv::ofBytes(encode({row})));
    return static_cast<std::int64_t>(digest);
}

std::vector<MediaAttachment> decode(ByteView body) {
    // Depth 2 covers the list and its entry objects.
    const Json list = parse(body, kMaxInventoryBytes, 2);
    if (!list.is_array()) throw std::runtime_error("inventory is not a list");
    std::vector<MediaAttachment> rows;
    rows.reserve(list.size());
    for (const Json& entry : list) {
        if (!entry.is_object()) throw std::runtime_error("inventory entry is not an object");
        MediaAttachment row;
        row.id = textMember(entry, "id");
        row.nodeId = textMember(entry, "n");
        row.fieldId = textMember(entry, "f");
        row.mime = textMember(entry, "m");
        row.byteLength = intMember(entry, "b");
        if (row.byteLength < 0) throw std::runtime_error("negative length");
        row.wrappedKey = crypto::fromBase64(textMember(entry, "k"));
        // Only an absent "w" is skipped; one that is present but not text, such as null, is
        // refused.
        if (entry.contains("w")) row.waveform = crypto::fromBase64(textMember(entry, "w"));
        rows.push_back(std::move(row));
    }
    return rows;
}

Bytes encodeWant(const Want& want) {
    nlohmann::ordered_json json;
    json["id"] = want.id;
    json["have"] = want.have;
    return toBytes(json.dump());
}

Want decodeWant(ByteView body) {
    const Json json = parse(body, kMaxWantBytes, 1);
    if (!json.is_object()) throw std::runtime_error("want is not an object");
    // have is not range-checked here; MediaSync::serve clamps it to the blob's length.
    return Want{textMember(json, "id"), intMember(json, "have")};
}

}  // namespace ostrel::media_inventory
