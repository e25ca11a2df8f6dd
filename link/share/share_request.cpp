/*
 * Turns a share request into a JSON tree and reads one back. The size limit is applied in decode,
 * before parsing; fromJson works on a tree already built and does not look at "v".
 */
#include "link/share/share_request.h"

namespace ostrel::link {

Json ShareRequest::toJson() const {
    Json out = Json::object();
    out["v"] = 1;
    out["d"] = d;
    out["rn"] = requesterName;
    out["ts"] = sentAt;
    return out;
}

ShareRequest ShareRequest::decode(ByteView bytes) {
    if (bytes.size() > kMaxBytes) throw FormatError("request is too large");
    return fromJson(json::parseObject(bytes));
}

ShareRequest ShareRequest::fromJson(const JsonTree& json) {
    ShareRequest request;
    // An absent key is no failure: each falls back to its default here.
    request.d = json::optionalText(json, "d").value_or("");
    request.requesterName = json::optionalText(json, "rn").value_or(SharePayload::kUnknownSender);
    request.sentAt = json::optionalInteger(json, "ts").value_or(0);
    return request;
}

}  // namespace ostrel::link
