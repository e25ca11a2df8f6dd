/*
 * Turns a vault snapshot into compact JSON bytes and back, with binary fields carried as base64
 * text. Writing appends straight to one byte buffer whose size is estimated beforehand, without
 * building a JSON tree; reading parses a tree and pulls typed values out of it through small
 * checked accessors. Both directions spell the short key names out by hand, so a key changed on
 * one side has to change on the other. A part of the wrong shape throws and no partial snapshot is
 * returned.
 */
#include "application/data/sync/vault_snapshot.h"

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "crypto/common/base64.h"
#include "crypto/common/json_int64.h"
#include "crypto/common/json_reader.h"
#include "crypto/primitives/crypto_errors.h"
#include "crypto/vault/vault_enums.h"

namespace ostrel {

namespace {

using Json = nlohmann::json;
using crypto::MalformedRecordError;

// ---- Writing ----

class Writer {
public:
    explicit Writer(std::size_t reserve) { m_out.reserve(reserve); }

    void raw(std::string_view text) { m_out.insert(m_out.end(), text.begin(), text.end()); }
    // Writes the comma that separates this member from the previous one, so the first member of
    // each object has to pass `first`. The name goes out unescaped and must need no escaping.
    void key(std::string_view name, bool first = false) {
        if (!first) raw(",");
        raw("\"");
        raw(name);
        raw("\":");
    }
    // Printable ASCII without quotes or backslashes is copied as it is. One other byte sends the
    // whole text through the JSON library, which escapes what JSON requires, keeps valid UTF-8
    // unescaped and puts U+FFFD in place of invalid bytes, where its default handler would throw.
    void text(std::string_view value) {
        bool plain = true;
        for (char c : value) {
            const auto byte = static_cast<unsigned char>(c);
            if (byte < 0x20 || byte >= 0x7F || c == '"' || c == '\\') {
                plain = false;
                break;
            }
        }
        if (plain) {
            raw("\"");
            raw(value);
            raw("\"");
        } else {
            raw(Json(std::string(value)).dump(-1, ' ', false, Json::error_handler_t::replace));
        }
    }
    void bytes(ByteView value) {
        raw("\"");
        crypto::appendBase64(m_out, value);
        raw("\"");
    }
    void integer(std::int64_t value) { raw(std::to_string(value)); }

    // Moves the buffer out, so this is the writer's last call.
    Bytes take() { return std::move(m_out); }

private:
    Bytes m_out;
};

// Writes the brackets, the braces of each row and the commas between rows; `each` adds just the
// members and must mark its first one as first. No rows still give "[]", which matters because the
// reader insists on most of the lists. `opens` is for a list that is itself the first member of
// the enclosing object.
template <typename T, typename F>
void writeList(Writer& w, std::string_view name, const std::vector<T>& rows, F&& each, bool opens = false) {
    w.key(name, opens);
    w.raw("[");
    bool first = true;
    for (const T& row : rows) {
        if (!first) w.raw(",");
        first = false;
        w.raw("{");
        each(row);
        w.raw("}");
    }
    w.raw("]");
}

// ---- Reading ----

const Json& member(const Json& object, const char* name) {
    // On a value that is not an object, find() gives end() too, so such a value is reported as
    // lacking the member.
    const auto it = object.find(name);
    if (it == object.end()) throw MalformedRecordError(std::string("snapshot lacks \"") + name + "\"");
    return *it;
}

// An explicit null counts as absent, unlike in member(), which returns it and leaves the type
// check to the caller.
const Json* optionalMember(const Json& object, const char* name) {
    const auto it = object.find(name);
    return it == object.end() || it->is_null() ? nullptr : &*it;
}

// The returned reference points into the parsed tree and is valid only as long as that tree.
const std::string& textOf(const Json& object, const char* name) {
    const Json& value = member(object, name);
    if (!value.is_string()) throw MalformedRecordError(std::string("snapshot \"") + name + "\" is not text");
    return value.get_ref<const std::string&>();
}

std::int64_t intOf(const Json& object, const char* name) {
    const std::optional<std::int64_t> value = crypto::jsonInt64(member(object, name));
    if (!value) throw MalformedRecordError(std::string("snapshot \"") + name + "\" is not an integer");
    return *value;
}

// The fallback covers a missing or null member only; a value that is present but no integer still
// throws.
std::int64_t intOr(const Json& object, const char* name, std::int64_t fallback) {
    const Json* value = optionalMember(object, name);
    if (value == nullptr) return fallback;
    const std::optional<std::int64_t> parsed = crypto::jsonInt64(*value);
    if (!parsed) throw MalformedRecordError(std::string("snapshot \"") + name + "\" is not an integer");
    return *parsed;
}

Bytes bytesOf(const Json& object, const char* name) {
    return crypto::fromBase64(textOf(object, name));
}

std::optional<Bytes> optionalBytes(const Json& object, const char* name) {
    const Json* value = optionalMember(object, name);
    if (value == nullptr) return std::nullopt;
    if (!value->is_string()) throw MalformedRecordError(std::string("snapshot \"") + name + "\" is not text");
    return crypto::fromBase64(value->get_ref<const std::string&>());
}

// The range check has to come before the cast: 4294967299 would otherwise narrow to 3 in a 32-bit
// int and could pass as a small, valid parameter.
int kdfValue(const Json& header, const char* name) {
    const std::int64_t value = intOf(header, name);
    // Outside int: certainly outside the ceilings validate() enforces.
    if (value < 0 || value > 1 << 30) throw crypto::InvalidParametersError("Argon2id parameter out of range");
    return static_cast<int>(value);
}

const Json::array_t& listOf(const Json& object, const char* name) {
    const Json& value = member(object, name);
    if (!value.is_array()) throw MalformedRecordError(std::string("snapshot \"") + name + "\" is not a list");
    return value.get_ref<const Json::array_t&>();
}

// Checked before the members are read, so that a stray number or text in a list is named as such
// and not as an object lacking its first key.
const Json& entry(const Json& value) {
    if (!value.is_object()) throw MalformedRecordError("snapshot list entry is not an object");
    return value;
}

crypto::VaultHeader readHeader(const Json& json) {
    const Json& h = member(json, "header");
    if (!h.is_object()) throw MalformedRecordError("snapshot \"header\" is not an object");
    crypto::VaultHeader header;
    header.vaultId = textOf(h, "id");
    header.salt = bytesOf(h, "salt");
    header.kdf.memoryKib = kdfValue(h, "mem");
    header.kdf.iterations = kdfValue(h, "it");
    header.kdf.parallelism = kdfValue(h, "par");
    // Runs once all three parameters are set, so that a header whose values validate() refuses
    // does not leave this function.
    header.kdf.validate();
    header.createdAt = intOf(h, "created");
    header.authorityPublicKey = optionalBytes(h, "auth");
    header.authorityPqPublicKey = optionalBytes(h, "authpq");
    return header;
}

}  // namespace

// Base64 turns 3 bytes into 4 characters, and the 24 covers keys, quotes, braces, comma and
// padding. A 36-character id with 300 sealed bytes gives 36 + 400 + 24 = 460, where the row takes
// 453. Escapes in an id are not counted.
std::size_t VaultSnapshot::encodedSize(const crypto::NodeRecord& node) {
    return node.id.size() + node.sealed.size() * 4 / 3 + 24;
}

// The larger constant allows for the grant's additional keys, its kind name, the timestamp and the
// version number. A missing sealed key counts as zero bytes.
std::size_t VaultSnapshot::encodedSize(const crypto::GrantRecord& grant) {
    return grant.credentialId.size() + grant.nodeId.size() +
           (grant.sealedMeta.size() + (grant.sealedKey ? grant.sealedKey->size() : 0)) * 4 / 3 + 80;
}

std::size_t VaultSnapshot::encodedSize(const HistoryRecord& record) {
    return record.id.size() + record.sealed.size() * 4 / 3 + 24;
}

Bytes VaultSnapshot::toBytes() const {
    // The 512 stands for the header and the small parts. Identities, methods and deletions are not
    // added up, so the buffer may still grow while writing; the estimate affects reallocations,
    // not the result.
    std::size_t estimate = 512;
    for (const auto& node : nodes) estimate += encodedSize(node);
    for (const auto& grant : grants) estimate += encodedSize(grant);
    for (const auto& record : history) estimate += encodedSize(record);
    Writer w(estimate);
    w.raw("{");
    if (withHeader) {
        w.key("header", true);
        w.raw("{");
        w.key("id", true);
        w.text(header.vaultId);
        w.key("salt");
        w.bytes(header.salt);
        w.key("mem");
        w.integer(header.kdf.memoryKib);
        w.key("it");
        w.integer(header.kdf.iterations);
        w.key("par");
        w.integer(header.kdf.parallelism);
        w.key("created");
        w.integer(header.createdAt);
        if (header.authorityPublicKey) {
            w.key("auth");
            w.bytes(*header.authorityPublicKey);
        }
        if (header.authorityPqPublicKey) {
            w.key("authpq");
            w.bytes(*header.authorityPqPublicKey);
        }
        w.raw("}");
    }
    // Without the header, the next key opens the object.
    bool first = !withHeader;
    const auto next = [&](std::string_view name) {
        w.key(name, first);
        first = false;
    };
    // The secret is merely base64-encoded here, so the resulting bytes need the same care as the
    // secret itself.
    if (secret) {
        next("secret");
        w.bytes(secret->bytes());
    }
    if (membership) {
        next("membership");
        w.bytes(*membership);
    }
    // This list may be the first member: without header, secret and membership the output starts
    // {"identities":[. It is written even when empty, so the lists after it can rely on a member
    // before them and leave `opens` at false.
    writeList(w, "identities", identities, [&](const crypto::Identity& i) {
        w.key("id", true);
        w.text(i.id);
        w.key("pk");
        w.bytes(i.publicKey);
        if (i.pqPublicKey) {
            w.key("pqpk");
            w.bytes(*i.pqPublicKey);
        }
        if (i.sealedPqSecret) {
            w.key("pqsec");
            w.bytes(*i.sealedPqSecret);
        }
    }, first);
    writeList(w, "methods", methods, [&](const crypto::UnlockMethod& m) {
        w.key("id", true);
        w.text(m.id);
        w.key("iid");
        w.text(m.identityId);
        w.key("wp");
        w.bytes(m.wrappedPayload);
        w.key("u");
        w.integer(m.updatedAt);
    });
    writeList(w, "grants", grants, [&](const crypto::GrantRecord& g) {
        w.key("cid", true);
        w.text(g.credentialId);
        w.key("nid");
        w.text(g.nodeId);
        w.key("k");
        w.text(crypto::nameOf(g.kind));
        w.key("sm");
        w.bytes(g.sealedMeta);
        if (g.sealedKey) {
            w.key("sk");
            w.bytes(*g.sealedKey);
        }
        w.key("u");
        w.integer(g.updatedAt);
        // The sealed-box version is left implicit, and the reader fills in the same constant when
        // "gv" is absent. Changing that default on one side alone would mislabel grants.
        if (g.version != crypto::GrantRecord::kVersionSealedBox) {
            w.key("gv");
            w.integer(g.version);
        }
    });
    writeList(w, "nodes", nodes, [&](const crypto::NodeRecord& n) {
        w.key("id", true);
        w.text(n.id);
        w.key("p");
        w.bytes(n.sealed);
    });
    writeList(w, "history", history, [&](const HistoryRecord& h) {
        w.key("id", true);
        w.text(h.id);
        w.key("s");
        w.bytes(h.sealed);
    });
    // Left out when empty, as "more" is when false; the reader takes a missing key for the same
    // state.
    if (!deleted.empty()) {
        writeList(w, "deleted", deleted, [&](const DeletionRecord& d) {
            w.key("k", true);
            w.text(d.kind);
            w.key("id");
            w.text(d.id);
            w.key("at");
            w.integer(d.at);
        });
    }
    if (more) {
        w.key("more");
        w.raw("true");
    }
    w.raw("}");
    return w.take();
}

// The size limit is applied before parsing and the depth limit during it, which bounds the work
// spent on oversized or deeply nested input. Rows keep their order in the lists, and repeated ids
// are not looked for here.
VaultSnapshot VaultSnapshot::fromBytes(ByteView bytes, bool headerOptional) {
    if (bytes.size() > kMaxBytes) throw MalformedRecordError("snapshot exceeds the size limit");
    const Json json = crypto::parseJson<Json>(bytes, kMaxDepth);
    if (!json.is_object()) throw MalformedRecordError("snapshot is not an object");

    VaultSnapshot s;
    // Only a header that is absent altogether may be skipped: "header": null still goes to
    // readHeader() and throws. Clearing withHeader makes a later toBytes() leave the header out
    // again.
    if (headerOptional && json.find("header") == json.end()) {
        s.withHeader = false;
    } else {
        s.header = readHeader(json);
    }
    if (std::optional<Bytes> secret = optionalBytes(json, "secret")) {
        s.secret = crypto::SecureBytes::take(std::move(*secret));
    }
    s.membership = optionalBytes(json, "membership");

    for (const Json& value : listOf(json, "identities")) {
        const Json& e = entry(value);
        s.identities.push_back(crypto::Identity{.id = textOf(e, "id"),
                                                .publicKey = bytesOf(e, "pk"),
                                                .pqPublicKey = optionalBytes(e, "pqpk"),
                                                .sealedPqSecret = optionalBytes(e, "pqsec")});
    }
    for (const Json& value : listOf(json, "methods")) {
        const Json& e = entry(value);
        crypto::UnlockMethod method;
        method.id = textOf(e, "id");
        method.identityId = textOf(e, "iid");
        method.wrappedPayload = bytesOf(e, "wp");
        method.updatedAt = intOr(e, "u", 0);
        s.methods.push_back(std::move(method));
    }
    for (const Json& value : listOf(json, "grants")) {
        const Json& e = entry(value);
        crypto::GrantRecord grant;
        grant.credentialId = textOf(e, "cid");
        grant.nodeId = textOf(e, "nid");
        const std::string& kind = textOf(e, "k");
        // Tested by name first, so an unknown kind ends in MalformedRecordError and fromName() is
        // given one of these two names only.
        if (kind != "content" && kind != "structural") {
            throw MalformedRecordError("unknown grant kind \"" + kind + "\"");
        }
        grant.kind = crypto::fromName<crypto::GrantKind>(kind);
        grant.sealedMeta = bytesOf(e, "sm");
        grant.sealedKey = optionalBytes(e, "sk");
        grant.updatedAt = intOr(e, "u", 0);
        grant.version = intOr(e, "gv", crypto::GrantRecord::kVersionSealedBox);
        s.grants.push_back(std::move(grant));
    }
    for (const Json& value : listOf(json, "nodes")) {
        const Json& e = entry(value);
        s.nodes.push_back(crypto::NodeRecord{.id = textOf(e, "id"), .sealed = bytesOf(e, "p")});
    }
    // Unlike the four lists above, this one may be missing or null and then stays empty. If
    // present it must be an array, which listOf() checks.
    if (optionalMember(json, "history") != nullptr) {
        for (const Json& value : listOf(json, "history")) {
            const Json& e = entry(value);
            s.history.push_back(HistoryRecord{.id = textOf(e, "id"), .sealed = bytesOf(e, "s")});
        }
    }
    if (optionalMember(json, "deleted") != nullptr) {
        for (const Json& value : listOf(json, "deleted")) {
            const Json& e = entry(value);
            DeletionRecord record{.kind = textOf(e, "k"), .id = textOf(e, "id"), .at = intOr(e, "at", 0)};
            // A deletion of an unknown kind rejects the whole snapshot instead of being dropped
            // from the list.
            if (record.kind != DeletionRecord::kNode && record.kind != DeletionRecord::kIdentity &&
                record.kind != DeletionRecord::kMethod) {
                throw MalformedRecordError("unknown deletion kind");
            }
            s.deleted.push_back(std::move(record));
        }
    }
    if (const Json* more = optionalMember(json, "more")) {
        // Strictly a JSON boolean: a 1 or "true" is refused, not converted.
        if (!more->is_boolean()) throw MalformedRecordError("snapshot \"more\" is not a boolean");
        s.more = more->get<bool>();
    }
    return s;
}

}  // namespace ostrel
