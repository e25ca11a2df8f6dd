/*
 * Writes JSON trees as compact text appended to a byte buffer. Both appendValue overloads share
 * one recursive template, which handles containers itself, sends member names and texts to
 * appendString, and leaves the remaining scalars to the library. Output is appended as it is
 * produced, so after a FormatError the buffer still holds the part written before it.
 */
#include "link/json_writer.h"

#include "crypto/common/json_reader.h"
#include "crypto/common/utf8.h"
#include "link/link_error.h"

namespace ostrel::link::json {

namespace {

void appendRaw(Bytes& out, std::string_view text) { out.insert(out.end(), text.begin(), text.end()); }

template <typename J>
void write(Bytes& out, const J& value, std::size_t depth) {
    if (value.is_string()) {
        appendString(out, value.template get_ref<const std::string&>());
        return;
    }
    if (value.is_object() || value.is_array()) {
        // The outermost container has depth 0, so with a limit of 160 the depths 0 to 159 pass and
        // the 161st nested container is refused. This also bounds the recursion.
        if (depth >= kMaxDepth) throw FormatError("JSON is nested too deeply");
        const bool object = value.is_object();
        out.push_back(object ? '{' : '[');
        bool first = true;
        for (auto it = value.begin(); it != value.end(); ++it) {
            if (!first) out.push_back(',');
            first = false;
            if (object) {
                // Names take the same path as texts, so they are escaped and checked for UTF-8
                // too.
                appendString(out, it.key());
                out.push_back(':');
            }
            write(out, *it, depth + 1);
        }
        out.push_back(object ? '}' : ']');
        return;
    }
    // Numbers, booleans and null: short, and written exactly as the library formats them.
    appendRaw(out, value.dump());
}

}  // namespace

void appendString(Bytes& out, std::string_view text) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto* end = p + text.size();
    // Exact for a text without escapes, the 2 being the quotes; each escape makes the buffer grow
    // further.
    out.reserve(out.size() + text.size() + 2);
    out.push_back('"');
    while (true) {
        const std::uint8_t* run = p;
        // Stops at the first byte that needs a decision: a quote, a backslash, a control character
        // or a non-ASCII byte.
        p = crypto::json::plainRunEnd(p, end);
        out.insert(out.end(), run, p);
        if (p == end) break;
        const std::uint8_t c = *p;
        if (c >= 0x80) {
            // A length of 0 marks an invalid sequence. Valid ones are copied unescaped, and the
            // loop then looks for the next plain run.
            const std::size_t n = crypto::utf8SequenceLength(p, end);
            if (n == 0) throw FormatError("a text to write is not UTF-8");
            out.insert(out.end(), p, p + n);
            p += n;
            continue;
        }
        ++p;
        switch (c) {
            case '"': appendRaw(out, "\\\""); break;
            case '\\': appendRaw(out, "\\\\"); break;
            case '\b': appendRaw(out, "\\b"); break;
            case '\f': appendRaw(out, "\\f"); break;
            case '\n': appendRaw(out, "\\n"); break;
            case '\r': appendRaw(out, "\\r"); break;
            case '\t': appendRaw(out, "\\t"); break;
            default: {
                constexpr char kHex[] = "0123456789abcdef";
                const char escaped[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xf]};
                out.insert(out.end(), escaped, escaped + sizeof escaped);
            }
        }
    }
    out.push_back('"');
}

void appendValue(Bytes& out, const nlohmann::ordered_json& value, std::size_t depth) { write(out, value, depth); }
void appendValue(Bytes& out, const nlohmann::json& value, std::size_t depth) { write(out, value, depth); }

}  // namespace ostrel::link::json
