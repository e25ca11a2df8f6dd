/*
 * Writes share payloads and nodes straight to JSON text and reads them back in one pass, keeping
 * just the secret fields as JSON values. On the way out, appendPayload reserves room from an
 * estimate and appendNode recurses through the tree. On the way in, TextReader pulls tokens from a
 * single json::Reader, and the helper called for a key uses up that key's whole value, so the next
 * token is another key or the end of the object. Writer and reader enforce the same node depth
 * limit.
 */
#include "link/share/share_text.h"

#include <optional>
#include <string>

#include "link/json_fields.h"
#include "link/json_writer.h"
#include "link/link_error.h"

namespace ostrel::link::share_text {

namespace {

using Token = json::Reader::Token;

constexpr const char* kTooDeep = "share nodes are nested too deeply";

void appendRaw(Bytes& out, std::string_view text) { out.insert(out.end(), text.begin(), text.end()); }

// The key goes in unescaped, so it must be plain text such as the literals used here; "t" appends
// a comma, the quoted key and a colon.
void appendKey(Bytes& out, std::string_view key, bool first = false) {
    if (!first) out.push_back(',');
    out.push_back('"');
    appendRaw(out, key);
    appendRaw(out, "\":");
}

// Room for the text, so a large payload is written into one buffer without regrowing it.
std::size_t approximateSize(const Json& value, std::size_t depth) {
    if (value.is_string()) return value.get_ref<const std::string&>().size() + 8;
    // Numbers and other plain values count as a flat 24, and so does anything nested past the
    // limit, which also bounds the recursion.
    if (!value.is_structured() || depth > json::kMaxDepth) return 24;
    // For {"a":"xyz"} this gives 8 for the object, 1 + 4 for the key and 3 + 8 for the text: 24,
    // against 11 bytes written.
    std::size_t size = 8;
    for (auto it = value.begin(); it != value.end(); ++it) {
        if (value.is_object()) size += it.key().size() + 4;
        size += approximateSize(*it, depth + 1);
    }
    return size;
}

std::size_t approximateSize(const ShareNode& node, std::size_t depth) {
    std::size_t size = 64 + node.name.size() + node.type.size() + node.icon.size() + node.description.value_or("").size();
    // Nothing below this level needs room: appendNode throws when it reaches such a node.
    if (depth > ShareNode::kMaxDepth) return size;
    for (const Json& field : node.fields) size += approximateSize(field, 0);
    for (const ShareNode& child : node.children) size += approximateSize(child, depth + 1);
    return size;
}

// Reads the nodes of one document. A key of the wrong type does not stop the reading at
// once: the first such fault is kept and raised at the end, so that a payload's version
// is judged before anything else. Broken JSON stops it at once.
class TextReader {
public:
    explicit TextReader(ByteView text) : m_reader(text) {}

    SharePayload payload() {
        const Token first = m_reader.next();
        if (first != Token::beginObject) throw FormatError("expected a JSON object");
        SharePayload payload;
        std::optional<std::int64_t> version;
        for (Token t = m_reader.next(); t == Token::key; t = m_reader.next()) {
            // Copied, because the reader moves on to the value before the key is compared.
            const std::string key(m_reader.text());
            const Token value = m_reader.next();
            if (key == "v") {
                version = versionOf(value);
            } else if (key == "sc") {
                // Set again for a repeated "sc" too, so an unknown name does not keep the scope of
                // an earlier one.
                payload.scope = ShareScope::secrets;
                if (value == Token::string) {
                    for (ShareScope s : {ShareScope::secrets, ShareScope::folder, ShareScope::vault}) {
                        if (m_reader.text() == scopeName(s)) payload.scope = s;
                    }
                }
                m_reader.skip(value);
            } else if (key == "sn") {
                if (auto s = text(value, "sn")) payload.senderName = std::move(*s);
            } else if (key == "ts") {
                if (auto n = integer(value, "ts")) payload.sentAt = *n;
            } else if (key == "no") {
                payload.note = text(value, "no");
            } else if (key == "nd") {
                // A repeated "nd" replaces the earlier list instead of adding to it.
                payload.nodes.clear();
                nodes(value, payload.nodes, 1, "nd");
            } else {
                m_reader.skip(value);
            }
        }
        m_reader.next();  // only white space may follow
        // With "v" 2 and a text under "nd", the error is the version and not the list. A missing
        // "v" ends here as well.
        if (!version || *version > SharePayload::kVersion) throw FormatError("unsupported payload version");
        if (m_error) throw FormatError(*m_error);
        return payload;
    }

    // `depth` is the level the node is judged at, not always 1: at 64 the node itself is accepted,
    // but a child object would stand at 65 and be refused.
    ShareNode document(std::size_t depth) {
        ShareNode out = node(m_reader.next(), depth);
        m_reader.next();
        if (m_error) throw FormatError(*m_error);
        return out;
    }

private:
    void fault(std::string message) {
        if (!m_error) m_error = std::move(message);
    }
    // The value is skipped even though it is useless, so that the caller's loop finds the next key
    // or list item and not the inside of this value.
    void wrongType(Token value, const char* key, const char* wanted) {
        fault(json::wrongTypeMessage(key, wanted));
        m_reader.skip(value);
    }

    // A "v" of the wrong type is not kept as a fault: it gives no version, which payload() reports
    // as unsupported.
    std::optional<std::int64_t> versionOf(Token value) {
        if (value == Token::integer) return m_reader.integer();
        m_reader.skip(value);
        return std::nullopt;
    }

    std::optional<std::string> text(Token value, const char* key) {
        if (value == Token::string) return m_reader.takeText();
        wrongType(value, key, "a text");
        return std::nullopt;
    }

    std::optional<std::int64_t> integer(Token value, const char* key) {
        if (value == Token::integer) return m_reader.integer();
        // A whole number that arrives as unsignedInteger gets its own message, since calling for
        // "an integer" would mislead.
        wrongType(value, key, value == Token::unsignedInteger ? "a 64-bit integer" : "an integer");
        return std::nullopt;
    }

    void nodes(Token value, std::vector<ShareNode>& out, std::size_t depth, const char* key) {
        if (value != Token::beginArray) return wrongType(value, key, "a list");
        // Items that are no objects add an empty node here; the fault node() keeps makes the whole
        // document fail, so such a list is not returned.
        for (Token t = m_reader.next(); t != Token::endArray; t = m_reader.next()) out.push_back(node(t, depth));
    }

    ShareNode node(Token first, std::size_t depth) {
        ShareNode node;
        if (first != Token::beginObject) {
            fault("expected a JSON object");
            m_reader.skip(first);
            return node;
        }
        // Refused at once, before anything below is read or kept.
        if (depth > ShareNode::kMaxDepth) throw FormatError(kTooDeep);
        bool named = false;
        bool typed = false;
        for (Token t = m_reader.next(); t == Token::key; t = m_reader.next()) {
            const std::string key(m_reader.text());
            const Token value = m_reader.next();
            if (key == "n") {
                auto s = text(value, "n");
                named = s.has_value();
                if (s) node.name = std::move(*s);
            } else if (key == "t") {
                auto s = text(value, "t");
                typed = s.has_value();
                if (s) node.type = std::move(*s);
            } else if (key == "i") {
                if (auto s = text(value, "i")) node.icon = std::move(*s);
            } else if (key == "d") {
                node.description = text(value, "d");
            } else if (key == "f") {
                node.fields.clear();
                fields(value, node.fields);
            } else if (key == "c") {
                node.children.clear();
                // Children stand one level deeper, and this step is what lets the check above end
                // the recursion.
                nodes(value, node.children, depth + 1, "c");
            } else {
                m_reader.skip(value);
            }
        }
        // Keys come in any order, so a missing name or type shows only after the object has ended.
        // An empty text counts as present. If the key had the wrong type, a fault is already kept
        // and this one changes nothing.
        if (!named) fault(json::wrongTypeMessage("n", "a text"));
        if (!typed) fault(json::wrongTypeMessage("t", "a text"));
        return node;
    }

    void fields(Token value, ShareFields& out) {
        if (value != Token::beginArray) return wrongType(value, "f", "a list");
        for (Token t = m_reader.next(); t != Token::endArray; t = m_reader.next()) {
            if (t != Token::beginObject) {
                fault("a share field must be an object");
                m_reader.skip(t);
                continue;
            }
            // The opening token is already taken, so it is handed over with the reader, which then
            // reads the rest of the object.
            out.push_back(json::readValue<Json>(m_reader, t));
        }
    }

    json::Reader m_reader;
    std::optional<std::string> m_error;
};

}  // namespace

// `depth` counts nodes and is held to kMaxDepth; `containers` counts the JSON objects and lists
// open around this node. The two grow at different rates: a child adds 1 to the first but 2 to the
// second, for its parent's object and the "c" list. A throw leaves what was written so far in
// `out`.
void appendNode(Bytes& out, const ShareNode& node, std::size_t depth, std::size_t containers) {
    if (depth > ShareNode::kMaxDepth) throw FormatError(kTooDeep);
    out.push_back('{');
    appendKey(out, "n", true);
    json::appendString(out, node.name);
    appendKey(out, "t");
    json::appendString(out, node.type);
    if (!node.icon.empty()) {
        appendKey(out, "i");
        json::appendString(out, node.icon);
    }
    // A description set to an empty text is left out, so it reads back as absent.
    if (node.description && !node.description->empty()) {
        appendKey(out, "d");
        json::appendString(out, *node.description);
    }
    if (!node.fields.empty()) {
        appendKey(out, "f");
        out.push_back('[');
        for (std::size_t i = 0; i < node.fields.size(); ++i) {
            if (i > 0) out.push_back(',');
            // The 2 stands for this node's object and its "f" list: fields of a top-level payload
            // node start at 2 + 2 = 4, those of its children at 6.
            json::appendValue(out, node.fields[i], containers + 2);
        }
        out.push_back(']');
    }
    if (!node.children.empty()) {
        appendKey(out, "c");
        out.push_back('[');
        for (std::size_t i = 0; i < node.children.size(); ++i) {
            if (i > 0) out.push_back(',');
            appendNode(out, node.children[i], depth + 1, containers + 2);
        }
        out.push_back(']');
    }
    out.push_back('}');
}

std::size_t payloadSizeHint(const SharePayload& payload) {
    std::size_t size = 128 + payload.senderName.size() + payload.note.value_or("").size();
    for (const ShareNode& node : payload.nodes) size += approximateSize(node, 1);
    return size;
}

void appendPayload(Bytes& out, const SharePayload& payload) {
    // The estimate comes on top of what `out` already holds, as the payload is appended.
    out.reserve(out.size() + payloadSizeHint(payload));
    appendRaw(out, "{\"v\":");
    appendRaw(out, std::to_string(SharePayload::kVersion));
    appendKey(out, "sc");
    json::appendString(out, scopeName(payload.scope));
    appendKey(out, "sn");
    json::appendString(out, payload.senderName);
    appendKey(out, "ts");
    appendRaw(out, std::to_string(payload.sentAt));
    // Unlike a node's description, a note that is present but empty is written.
    if (payload.note) {
        appendKey(out, "no");
        json::appendString(out, *payload.note);
    }
    appendKey(out, "nd");
    out.push_back('[');
    for (std::size_t i = 0; i < payload.nodes.size(); ++i) {
        if (i > 0) out.push_back(',');
        // Level 1, inside two open containers: the payload object and the "nd" list.
        appendNode(out, payload.nodes[i], 1, 2);
    }
    appendRaw(out, "]}");
}

// Position and kept fault are not reset, so a TextReader serves one document and is made anew for
// each call.
SharePayload readPayload(ByteView text) { return TextReader(text).payload(); }

ShareNode readNode(ByteView text, std::size_t depth) { return TextReader(text).document(depth); }

}  // namespace ostrel::link::share_text
