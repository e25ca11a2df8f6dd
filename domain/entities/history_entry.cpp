/*
 * Converts a history entry to and from JSON, once for ordinary JSON and once for the zeroing kind.
 * Two templates hold the shared logic, so both forms keep the same keys, order and leniency, and
 * the public methods only choose the JSON type.
 */
#include "domain/entities/history_entry.h"

#include "crypto/vault/json_fields.h"

namespace ostrel::domain {
namespace {

using Json = nlohmann::ordered_json;
namespace json = crypto::json;

// These keys are part of the stored form: after a rename, entries already saved would read as if
// the value were absent.
constexpr const char* kTime = "t";
constexpr const char* kAction = "a";
constexpr const char* kDevice = "d";
constexpr const char* kProfile = "p";
constexpr const char* kCredential = "c";
constexpr const char* kMaster = "m";
constexpr const char* kDetail = "x";
constexpr const char* kName = "nm";
constexpr const char* kDescription = "ds";
constexpr const char* kFields = "fl";

template <typename J>
J toJsonAs(const HistoryEntry& entry) {
    using Text = typename J::string_t;
    // The two JSON types may use different string types, so text is built from pointer and length,
    // which also keeps embedded zero characters.
    const auto text = [](std::string_view value) { return Text(value.data(), value.size()); };
    J out = J::object();
    out[kTime] = entry.at;
    out[kAction] = Text(nameOf(entry.action));
    out[kDevice] = text(entry.deviceName);
    out[kProfile] = text(entry.profileLabel);
    out[kCredential] = text(entry.credentialId);
    out[kMaster] = entry.isMaster;
    if (entry.detail) out[kDetail] = text(*entry.detail);
    if (entry.name) out[kName] = text(*entry.name);
    if (entry.description) out[kDescription] = text(*entry.description);
    if (!entry.fields.empty()) {
        J list = J::array();
        // Each field is held as SecureJson and has to be rebuilt in the target JSON type before it
        // can join the list.
        for (const crypto::SecureJson& field : entry.fields) list.push_back(crypto::copyJson<J>(field));
        out[kFields] = std::move(list);
    }
    return out;
}

template <typename J>
HistoryEntry fromJsonOf(const J& in) {
    json::objectOrTypeError(in);
    HistoryEntry entry;
    entry.at = json::intOrAbsent(in, kTime).value_or(0);
    const auto action = json::textOrTypeError(in, kAction);
    entry.action = action ? historyActionFromName(*action) : HistoryAction::edited;
    entry.deviceName = json::textOrTypeError(in, kDevice).value_or("");
    entry.profileLabel = json::textOrTypeError(in, kProfile).value_or("");
    entry.credentialId = json::textOrTypeError(in, kCredential).value_or("");
    const J* master = json::find(in, kMaster);
    // The type is tested before get<bool>, which would throw on a non-boolean; an "m" of 1
    // therefore reads as false.
    entry.isMaster = master != nullptr && master->is_boolean() && master->template get<bool>();
    entry.detail = json::textOrTypeError(in, kDetail);
    entry.name = json::textOrTypeError(in, kName);
    entry.description = json::textOrTypeError(in, kDescription);
    if (const J* list = json::find(in, kFields); list != nullptr && list->is_array()) {
        // One element that is not an object throws out of the loop, so the whole entry fails to
        // load instead of losing a single field.
        for (const J& field : *list) entry.fields.push_back(crypto::copyJson<crypto::SecureJson>(json::objectOrTypeError(field)));
    }
    return entry;
}

}  // namespace

Json HistoryEntry::toJson() const { return toJsonAs<Json>(*this); }

crypto::SecureJson HistoryEntry::toSecureJson() const { return toJsonAs<crypto::SecureJson>(*this); }

HistoryEntry HistoryEntry::fromJson(const Json& in) { return fromJsonOf(in); }

HistoryEntry HistoryEntry::fromJson(const crypto::SecureJson& in) { return fromJsonOf(in); }

}  // namespace ostrel::domain
