#include "application/data/sync/sync_messages.h"

#include <nlohmann/json.hpp>

#include "application/data/sync/diff_codec.h"
#include "crypto/common/base64.h"
#include "crypto/common/json_int64.h"
#include "crypto/common/json_reader.h"

namespace ostrel::sync_messages {

namespace {

using Json = nlohmann::json;

constexpr std::int64_t kLeanVersion = 1;

std::optional<Json> parse(ByteView body) {
    if (body.size() > kMaxBodyBytes) return std::nullopt;
    try {
        Json json = crypto::parseJson<Json>(body, 2);
        if (!json.is_object()) return std::nullopt;
        return json;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<std::int64_t> intMember(const Json& json, const char* name) {
    const auto it = json.find(name);
    return it == json.end() ? std::nullopt : crypto::jsonInt64(*it);
}

std::optional<Bytes> base64Member(const Json& json, const char* name) {
    const auto it = json.find(name);
    if (it == json.end() || !it->is_string()) return std::nullopt;
    try {
        return crypto::fromBase64(it->get_ref<const std::string&>());
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace

Bytes encodeRoot(const Root& root) {
    nlohmann::ordered_json json;
    json["root"] = root.root;
    json["hlc"] = root.hlc.value_or(0);
    if (root.buckets) json["b"] = crypto::toBase64(SyncManifest::encodeBuckets(*root.buckets));
    if (root.since) {
        json["a"] = root.since->agreed;
        json["bd"] = crypto::toBase64(root.since->delta);
    }
    if (root.digest) json["bh"] = *root.digest;
    if (root.cells) json["c"] = crypto::toBase64(SyncManifest::encodeCells(root.cells->buckets, root.cells->hashes));
    if (root.lean) json["v"] = kLeanVersion;
    return toBytes(json.dump());
}

std::int64_t digestOf(const SyncManifest::BucketHashes& buckets) {
    return fnv::ofBytes(SyncManifest::encodeBuckets(buckets));
}

std::optional<Root> decodeRoot(ByteView body) {
    const std::optional<Json> json = parse(body);
    if (!json) return std::nullopt;
    Root out;
    out.root = intMember(*json, "root").value_or(0);
    out.hlc = intMember(*json, "hlc");
    if (const std::optional<Bytes> raw = base64Member(*json, "b")) {
        SyncManifest::BucketHashes hashes{};
        if (SyncManifest::decodeBuckets(*raw, hashes)) out.buckets = hashes;
    }
    const std::optional<std::int64_t> agreed = intMember(*json, "a");
    std::optional<Bytes> delta = base64Member(*json, "bd");
    if (agreed && delta) out.since = Root::Since{*agreed, std::move(*delta)};
    out.digest = intMember(*json, "bh");
    if (const std::optional<Bytes> raw = base64Member(*json, "c")) {
        Root::Cells cells;
        if (SyncManifest::decodeCells(*raw, cells.buckets, cells.hashes)) out.cells = std::move(cells);
    }
    out.lean = intMember(*json, "v").value_or(0) >= kLeanVersion;
    return out;
}

Bytes encodeManifest(const SyncManifest& manifest, std::int64_t hlc, const SyncManifest::CellSet& cells,
                     bool packed) {
    // Written by hand: a manifest can hold every row of a large vault.
    std::string text = "{\"m\":";
    text += manifest.toJson().dump();
    text += ",\"hlc\":" + std::to_string(hlc);
    if (!cells.all()) text += ",\"k\":\"" + crypto::toBase64(SyncManifest::encodeCellSet(cells)) + "\"";
    text += "}";
    return packed ? diff_codec::pack(toBytes(text)) : toBytes(text);
}

std::optional<Manifest> decodeManifest(ByteView body) {
    std::optional<Json> json;
    try {
        json = parse(diff_codec::unpack(body));
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (!json) return std::nullopt;
    const auto m = json->find("m");
    if (m == json->end() || !m->is_object()) return std::nullopt;
    Manifest out;
    out.manifest = SyncManifest::fromJson(*m);
    out.hlc = intMember(*json, "hlc");
    out.cells.set();
    if (const std::optional<Bytes> raw = base64Member(*json, "k")) {
        SyncManifest::CellSet set;
        if (SyncManifest::decodeCellSet(*raw, set)) out.cells = set;
    }
    return out;
}

}  // namespace ostrel::sync_messages
