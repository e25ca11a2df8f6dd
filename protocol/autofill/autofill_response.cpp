/*
 * Builds a reply as JSON text by hand. encode() picks the branch for the variant's kind and passes
 * variable text through appendString(), while toJson() parses that text again, so a change to the
 * format belongs in encode() alone. Writing directly lets the branch for a filled value control
 * the buffer that holds it, and FilledValue wipes its own copy when destroyed.
 */
#include "protocol/autofill/autofill_response.h"

#include <algorithm>
#include <cstdio>

#include "crypto/common/wipe.h"

namespace ostrel::protocol {

namespace {

// Writes `text` as a JSON string: the quotation mark, the backslash and the control
// characters escaped, every other byte as it is.
void appendString(std::string& out, std::string_view text) {
    out += '"';
    for (const char c : text) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            // Where char is signed, a byte such as 0xC3 would be negative and pass for a control
            // character without the cast; as 195 it is copied unchanged.
            if (static_cast<unsigned char>(c) < 0x20) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
                out += escaped;
            } else {
                out += c;
            }
        }
    }
    out += '"';
}

void appendKey(std::string& out, std::string_view key) {
    // Keys are escaped too, because field ids from the candidate are used as keys.
    appendString(out, key);
    out += ':';
}

}  // namespace

std::string_view nameOf(AutofillRefusal refusal) {
    switch (refusal) {
    case AutofillRefusal::notPaired:
        return "notPaired";
    case AutofillRefusal::locked:
        return "locked";
    case AutofillRefusal::malformed:
        return "malformed";
    case AutofillRefusal::declined:
        return "declined";
    case AutofillRefusal::notPermitted:
        // Leaves the switch for the shared return below, which also answers for a value outside
        // the enumeration.
        break;
    }
    return "notPermitted";
}

void AutofillCandidate::addField(std::string id, std::string label) {
    // Keeps ids unique, so the "f" object gets no repeated key. Adding "a", "b" and "a" again
    // leaves two fields in that order, the first with the newest label.
    const auto same = std::find_if(fields.begin(), fields.end(), [&](const auto& field) { return field.first == id; });
    if (same != fields.end()) {
        same->second = std::move(label);
    } else {
        fields.emplace_back(std::move(id), std::move(label));
    }
}

FilledValue::~FilledValue() { crypto::wipe(value); }

nlohmann::ordered_json AutofillResponse::toJson() const {
    // The encoding is the one reference for key order and content.
    return nlohmann::ordered_json::parse(encode());
}

std::string AutofillResponse::encode() const {
    std::string out = "{";
    std::visit(
        [&](const auto& response) {
            using T = std::decay_t<decltype(response)>;
            if constexpr (std::is_same_v<T, VaultStatus>) {
                out += R"("t":"status","u":)";
                out += response.unlocked ? "true" : "false";
                out += R"(,"p":)";
                out += response.paired ? "true" : "false";
            } else if constexpr (std::is_same_v<T, Candidates>) {
                out += R"("t":"candidates","c":[)";
                bool first = true;
                for (const AutofillCandidate& candidate : response.candidates) {
                    // The comma goes before each entry but the first, so an empty list gives
                    // "c":[].
                    if (!first) out += ',';
                    first = false;
                    out += '{';
                    appendKey(out, "s");
                    appendString(out, candidate.secretId);
                    out += ',';
                    appendKey(out, "n");
                    appendString(out, candidate.name);
                    out += R"(,"f":{)";
                    bool firstField = true;
                    for (const auto& [id, label] : candidate.fields) {
                        if (!firstField) out += ',';
                        firstField = false;
                        appendKey(out, id);
                        appendString(out, label);
                    }
                    out += "},";
                    appendKey(out, "m");
                    appendString(out, nameOf(candidate.match));
                    out += '}';
                }
                out += ']';
            } else if constexpr (std::is_same_v<T, FilledValue>) {
                // Room for the value escaped at its longest, so no copy of it is left behind
                // in a buffer the string outgrew (the caller wipes the line it gets).
                out.reserve(response.value.size() * 6 + 32);
                // A control character grows from one byte to six, and the fixed text around the
                // value takes 20. A value of 10 bytes thus needs at most 80, and 92 are reserved.
                out += R"("t":"value","v":)";
                appendString(out, response.value);
            } else {
                out += R"("t":"refused","r":)";
                appendString(out, nameOf(response.reason));
            }
        },
        kind);
    // Closes the brace opened at the start; the branches above leave it open.
    out += '}';
    return out;
}

}  // namespace ostrel::protocol
