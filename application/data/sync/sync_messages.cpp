#include "application/data/sync/sync_messages.h"

#include <algorithm>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "application/data/sync/diff_codec.h"
#include "crypto/common/base64.h"
#include "crypto/common/json_int64.h"
#include "crypto/common/json_reader.h"

namespace ostrel::sync_messages {

namespace {

using Json = nlohmann::json;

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

constexpr std::uint8_t kBinaryRoot = 0x01;
// A bucket delta names at most every bucket: its bitmap and a hash each.
constexpr std::size_t kMaxDeltaBytes = SyncManifest::kBuckets / 8 + SyncManifest::kBuckets * 8;

void appendMember(Bytes& out, char tag, ByteView value) {
    // Every member is far below this (the largest, "c", holds 32,800 bytes at most).
    if (value.size() > 0xFFFF) throw std::length_error("root member too long");
    out.push_back(static_cast<std::uint8_t>(tag));
    out.push_back(static_cast<std::uint8_t>(value.size() >> 8));
    out.push_back(static_cast<std::uint8_t>(value.size()));
    out.insert(out.end(), value.begin(), value.end());
}

void appendInteger(Bytes& out, char tag, std::int64_t value) {
    std::uint8_t bytes[8];
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(value) >> (56 - 8 * i));
    appendMember(out, tag, ByteView(bytes, 8));
}

std::optional<std::int64_t> integerOf(ByteView value) {
    if (value.size() != 8) return std::nullopt;
    std::uint64_t bits = 0;
    for (std::uint8_t byte : value) bits = (bits << 8) | byte;
    return static_cast<std::int64_t>(bits);
}

Bytes encodeBinaryRoot(const Root& root) {
    Bytes out{kBinaryRoot};
    appendInteger(out, 'r', root.root);
    appendInteger(out, 'h', root.hlc.value_or(0));
    if (root.buckets) appendMember(out, 'b', SyncManifest::encodeBuckets(*root.buckets));
    if (root.since) {
        appendInteger(out, 'a', root.since->agreed);
        appendMember(out, 'd', root.since->delta);
    }
    if (root.digest) appendInteger(out, 'x', *root.digest);
    if (root.cells) appendMember(out, 'c', SyncManifest::encodeCells(root.cells->buckets, root.cells->hashes));
    if (root.reads > 0) appendInteger(out, 'v', root.reads);
    if (root.media) appendInteger(out, 'm', *root.media);
    if (root.changedSince) appendMember(out, 'u', SyncManifest::encodeCellSet(*root.changedSince));
    if (root.time) appendInteger(out, 'w', *root.time);
    return out;
}

std::optional<Root> decodeBinaryRoot(ByteView body) {
    Root out;
    std::optional<std::int64_t> agreed;
    std::optional<Bytes> delta;
    std::size_t at = 1;
    while (at < body.size()) {
        if (body.size() - at < 3) return std::nullopt;
        const char tag = static_cast<char>(body[at]);
        const std::size_t length = (std::size_t{body[at + 1]} << 8) | body[at + 2];
        at += 3;
        if (body.size() - at < length) return std::nullopt;
        const ByteView value = body.subspan(at, length);
        at += length;
        switch (tag) {
        case 'r': out.root = integerOf(value).value_or(0); break;
        case 'h': out.hlc = integerOf(value); break;
        case 'b': {
            SyncManifest::BucketHashes hashes{};
            if (SyncManifest::decodeBuckets(value, hashes)) out.buckets = hashes;
            break;
        }
        case 'a': agreed = integerOf(value); break;
        case 'd': delta = Bytes(value.begin(), value.end()); break;
        case 'x': out.digest = integerOf(value); break;
        case 'c': {
            Root::Cells cells;
            if (SyncManifest::decodeCells(value, cells.buckets, cells.hashes)) out.cells = std::move(cells);
            break;
        }
        case 'v': out.reads = std::max<std::int64_t>(integerOf(value).value_or(0), 0); break;
        case 'm': out.media = integerOf(value); break;
        case 'w': out.time = integerOf(value); break;
        case 'u': {
            SyncManifest::CellSet set;
            if (SyncManifest::decodeCellSet(value, set)) out.changedSince = set;
            break;
        }
        default: break;
        }
    }
    if (agreed && delta && delta->size() <= kMaxDeltaBytes) out.since = Root::Since{*agreed, std::move(*delta)};
    return out;
}

}  // namespace

Bytes encodeRoot(const Root& root, bool binary) {
    if (binary) return encodeBinaryRoot(root);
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
    if (root.reads > 0) json["v"] = root.reads;
    if (root.media) json["md"] = *root.media;
    if (root.changedSince) json["u"] = crypto::toBase64(SyncManifest::encodeCellSet(*root.changedSince));
    if (root.time) json["w"] = *root.time;
    return toBytes(json.dump());
}

std::int64_t digestOf(const SyncManifest::BucketHashes& buckets) {
    return fnv::ofBytes(SyncManifest::encodeBuckets(buckets));
}

std::optional<Root> decodeRoot(ByteView body) {
    if (body.size() > kMaxBodyBytes) return std::nullopt;
    if (!body.empty() && body[0] == kBinaryRoot) return decodeBinaryRoot(body);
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
    if (agreed && delta && delta->size() <= kMaxDeltaBytes) out.since = Root::Since{*agreed, std::move(*delta)};
    out.digest = intMember(*json, "bh");
    if (const std::optional<Bytes> raw = base64Member(*json, "c")) {
        Root::Cells cells;
        if (SyncManifest::decodeCells(*raw, cells.buckets, cells.hashes)) out.cells = std::move(cells);
    }
    out.reads = std::max<std::int64_t>(intMember(*json, "v").value_or(0), 0);
    out.media = intMember(*json, "md");
    out.time = intMember(*json, "w");
    if (const std::optional<Bytes> raw = base64Member(*json, "u")) {
        SyncManifest::CellSet set;
        if (SyncManifest::decodeCellSet(*raw, set)) out.changedSince = set;
    }
    return out;
}

Bytes encodeManifest(const SyncManifest& manifest, std::int64_t hlc, const SyncManifest::CellSet& cells,
                     bool packed) {
    return encodeManifest(manifest, SyncManifest::CellSet().set(), hlc, cells, packed);
}

Bytes encodeManifest(const SyncManifest& manifest, const SyncManifest::CellSet& listed, std::int64_t hlc,
                     const SyncManifest::CellSet& cells, bool packed) {
    // Written by hand: a manifest can hold every row of a large vault.
    std::string text = "{\"m\":";
    text += manifest.toJsonText(listed);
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
