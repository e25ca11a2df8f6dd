/*
 * Maps a history event to a JSON object and back, with one table of kind names serving both
 * directions. Writing leaves out absent optional texts. Reading is strict about types but lenient
 * about an unknown kind name, and takes the id from its caller.
 */
#include "application/data/history/history_event.h"

#include <array>
#include <utility>

#include "crypto/vault/json_fields.h"

namespace ostrel {
namespace {

using Json = nlohmann::ordered_json;
namespace json = crypto::json;

// Stored rows carry these keys: under another spelling, fromJson would throw on older rows for "k"
// or "at" and read the other fields as absent.
constexpr const char* kKind = "k";
constexpr const char* kAt = "at";
constexpr const char* kOk = "ok";
constexpr const char* kPeerName = "pn";
constexpr const char* kPeerFingerprint = "pf";
constexpr const char* kTransport = "t";
constexpr const char* kDetail = "d";

// A kind added to the enum needs an entry here and a larger array size; without one, nameOf writes
// it as "synced" and it reads back as that kind.
constexpr std::array<std::pair<HistoryKind, std::string_view>, 4> kNames = {{
    {HistoryKind::linked, "linked"},
    {HistoryKind::synced, "synced"},
    {HistoryKind::shared, "shared"},
    {HistoryKind::received, "received"},
}};

void putIfPresent(Json& out, const char* key, const std::optional<std::string>& value) {
    if (value) out[key] = *value;
}

}  // namespace

std::string_view nameOf(HistoryKind kind) {
    for (const auto& [value, name] : kNames) {
        if (value == kind) return name;
    }
    return "synced";
}

HistoryKind historyKindFromName(std::string_view name) {
    for (const auto& [value, known] : kNames) {
        if (known == name) return value;
    }
    return HistoryKind::synced;
}

Json HistoryEvent::toJson() const {
    Json out = Json::object();
    out[kKind] = std::string(nameOf(kind));
    out[kAt] = at;
    out[kOk] = ok;
    putIfPresent(out, kPeerName, peerName);
    putIfPresent(out, kPeerFingerprint, peerFingerprint);
    putIfPresent(out, kTransport, transport);
    putIfPresent(out, kDetail, detail);
    return out;
}

HistoryEvent HistoryEvent::fromJson(std::string id, const Json& in) {
    json::objectOrTypeError(in);
    HistoryEvent event;
    event.id = std::move(id);
    event.kind = historyKindFromName(in.at(kKind).get<std::string>());
    const Json& at = in.at(kAt);
    const auto stamp = crypto::jsonInt64(at);
    // Throws rather than leaving the time at 0; 302 is the number the JSON library itself gives a
    // value of the wrong type.
    if (!stamp) throw Json::type_error::create(302, "history event \"at\" must be an integer", &at);
    event.at = *stamp;
    // Absent and null both keep the default, true; any other value that is not a boolean makes get
    // throw.
    if (const Json* ok = json::find(in, kOk); ok != nullptr && !ok->is_null()) event.ok = ok->get<bool>();
    event.peerName = json::textOrTypeError(in, kPeerName);
    event.peerFingerprint = json::textOrTypeError(in, kPeerFingerprint);
    event.transport = json::textOrTypeError(in, kTransport);
    event.detail = json::textOrTypeError(in, kDetail);
    return event;
}

}  // namespace ostrel
