/*
 * Maps a share payload to and from its JSON object, handing each top-level item to ShareNode.
 * Reading settles the version before it looks at another key.
 */
#include "link/transfer/share_payload.h"

#include "link/link_error.h"

namespace ostrel::link {

const char* scopeName(ShareScope scope) {
    switch (scope) {
        case ShareScope::folder: return "folder";
        case ShareScope::vault: return "vault";
        // Secrets shares the final return with values outside the enum, so the result is never
        // null.
        case ShareScope::secrets: break;
    }
    return "secrets";
}

std::size_t SharePayload::secretCount() const {
    std::size_t count = 0;
    for (const ShareNode& node : nodes) count += node.secretCount();
    return count;
}

Json SharePayload::toJson() const {
    Json out = Json::object();
    out["v"] = kVersion;
    out["sc"] = scopeName(scope);
    out["sn"] = senderName;
    out["ts"] = sentAt;
    // A note that is present but empty is still written, unlike a node's empty description.
    if (note) out["no"] = *note;
    Json list = Json::array();
    for (const ShareNode& node : nodes) list.push_back(node.toJson());
    out["nd"] = std::move(list);
    return out;
}

SharePayload SharePayload::fromJson(const Json& json) {
    std::optional<std::int64_t> version;
    // A "v" of the wrong type is swallowed here so that it fails below with the same message as a
    // missing one. Version 2 is refused, while 0 passes.
    try {
        version = json::optionalInteger(json, "v");
    } catch (const FormatError&) {
    }
    if (!version || *version > kVersion) throw FormatError("unsupported payload version");
    SharePayload payload;
    const auto scope = json.find("sc");
    for (ShareScope s : {ShareScope::secrets, ShareScope::folder, ShareScope::vault}) {
        // A scope that matches no name, or is not a string, leaves the default of secrets.
        if (scope != json.end() && *scope == scopeName(s)) payload.scope = s;
    }
    payload.senderName = json::optionalText(json, "sn").value_or(kUnknownSender);
    payload.sentAt = json::optionalInteger(json, "ts").value_or(0);
    payload.note = json::optionalText(json, "no");
    for (const Json& node : json::optionalList(json, "nd")) payload.nodes.push_back(ShareNode::fromJson(node));
    return payload;
}

}  // namespace ostrel::link
