/*
 * Gives a payload its JSON forms by handing the work to share_text, and adds up its secrets. The
 * tree conversions go through encode and decode, so tree and text keep the same rules for version,
 * defaults and depth.
 */
#include "link/share/share_payload.h"

#include "link/json_writer.h"
#include "link/share/share_text.h"

namespace ostrel::link {

const char* scopeName(ShareScope scope) {
    switch (scope) {
        case ShareScope::folder: return "folder";
        case ShareScope::vault: return "vault";
        // Leaves the switch for the shared return below, which also answers for a value outside
        // the enum.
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
    const Bytes text = encode();
    json::Reader reader(text);
    return json::readValue<Json>(reader, reader.next());
}

SharePayload SharePayload::fromJson(const Json& json) {
    Bytes text;
    json::appendValue(text, json);
    return decode(text);
}

Bytes SharePayload::encode() const {
    Bytes out;
    appendTo(out);
    return out;
}

void SharePayload::appendTo(Bytes& out) const { share_text::appendPayload(out, *this); }

std::size_t SharePayload::encodedSizeHint() const { return share_text::payloadSizeHint(*this); }

SharePayload SharePayload::decode(ByteView bytes) { return share_text::readPayload(bytes); }

}  // namespace ostrel::link
