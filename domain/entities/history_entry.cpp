#include "domain/entities/history_entry.h"

#include "crypto/vault/json_fields.h"

namespace ostrel::domain {
namespace {

using Json = nlohmann::ordered_json;
namespace json = crypto::json;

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

}  // namespace

Json HistoryEntry::toJson() const {
    Json out = Json::object();
    out[kTime] = at;
    out[kAction] = std::string(nameOf(action));
    out[kDevice] = deviceName;
    out[kProfile] = profileLabel;
    out[kCredential] = credentialId;
    out[kMaster] = isMaster;
    if (detail) out[kDetail] = *detail;
    if (name) out[kName] = *name;
    if (description) out[kDescription] = *description;
    if (!fields.empty()) out[kFields] = Json(fields);
    return out;
}

HistoryEntry HistoryEntry::fromJson(const Json& in) {
    json::objectOrTypeError(in);
    HistoryEntry entry;
    entry.at = json::intOrAbsent(in, kTime).value_or(0);
    const auto action = json::textOrTypeError(in, kAction);
    entry.action = action ? historyActionFromName(*action) : HistoryAction::edited;
    entry.deviceName = json::textOrTypeError(in, kDevice).value_or("");
    entry.profileLabel = json::textOrTypeError(in, kProfile).value_or("");
    entry.credentialId = json::textOrTypeError(in, kCredential).value_or("");
    const Json* master = json::find(in, kMaster);
    entry.isMaster = master != nullptr && master->is_boolean() && master->get<bool>();
    entry.detail = json::textOrTypeError(in, kDetail);
    entry.name = json::textOrTypeError(in, kName);
    entry.description = json::textOrTypeError(in, kDescription);
    if (const Json* list = json::find(in, kFields); list != nullptr && list->is_array()) {
        for (const Json& field : *list) entry.fields.push_back(json::objectOrTypeError(field));
    }
    return entry;
}

}  // namespace ostrel::domain
