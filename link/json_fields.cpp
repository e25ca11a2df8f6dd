#include "link/json_fields.h"

#include <unordered_map>
#include <vector>

#include "link/base64.h"
#include "link/json_writer.h"

namespace ostrel::link::json {

namespace {

// An object or list under construction, with the name of its next member.
template <typename J>
struct Open {
    J value;
    std::string key;
    // Where each member sits, once an ordered object is too large to search in order.
    std::unordered_map<std::string, std::size_t> index;
};

// Inserting into an ordered object searches its members in order; past a handful of
// members an index keeps each insert constant, so a peer's object of many members costs
// linear time. A repeated name replaces the earlier value, as in a tree map.
template <typename J>
void addMember(Open<J>& open, J value) {
    auto& object = open.value.template get_ref<typename J::object_t&>();
    if constexpr (std::is_same_v<J, Json>) {
        auto& members = static_cast<typename J::object_t::Container&>(object);
        constexpr std::size_t kSearchInOrder = 16;
        if (members.size() < kSearchInOrder) {
            for (auto& member : members) {
                if (member.first == open.key) {
                    member.second = std::move(value);
                    return;
                }
            }
        } else {
            if (open.index.empty()) {
                for (std::size_t i = 0; i < members.size(); ++i) open.index.emplace(members[i].first, i);
            }
            const auto [at, added] = open.index.emplace(open.key, members.size());
            if (!added) {
                members[at->second].second = std::move(value);
                return;
            }
        }
        members.emplace_back(std::move(open.key), std::move(value));
    } else {
        object.insert_or_assign(std::move(open.key), std::move(value));
    }
}

template <typename J>
J scalar(Reader& reader, Reader::Token token) {
    switch (token) {
        case Reader::Token::string: return J(reader.takeText());
        // Like the library's own parser: what is not negative is kept as unsigned.
        case Reader::Token::integer:
            if (!reader.negative()) return J(static_cast<std::uint64_t>(reader.integer()));
            return J(reader.integer());
        case Reader::Token::unsignedInteger: return J(reader.unsignedInteger());
        case Reader::Token::floating: return J(reader.floating());
        case Reader::Token::boolean: return J(reader.boolean());
        case Reader::Token::null: return J(nullptr);
        default: throw FormatError("not valid JSON: a value was expected");
    }
}

template <typename J>
J parseObjectAs(ByteView utf8) {
    Reader reader(utf8);
    const Reader::Token first = reader.next();
    if (first != Reader::Token::beginObject) throw FormatError("expected a JSON object");
    J value = readValue<J>(reader, first);
    reader.next();  // only white space may follow
    return value;
}

}  // namespace

template <typename J>
J readValue(Reader& reader, Reader::Token first) {
    std::vector<Open<J>> open;
    Reader::Token token = first;
    while (true) {
        J done;
        switch (token) {
            case Reader::Token::beginObject:
                open.push_back(Open<J>{J::object(), {}, {}});
                token = reader.next();
                continue;
            case Reader::Token::beginArray:
                open.push_back(Open<J>{J::array(), {}, {}});
                token = reader.next();
                continue;
            case Reader::Token::key:
                open.back().key = reader.takeText();
                token = reader.next();
                continue;
            case Reader::Token::endObject:
            case Reader::Token::endArray:
                done = std::move(open.back().value);
                open.pop_back();
                break;
            default:
                done = scalar<J>(reader, token);
        }
        if (open.empty()) return done;
        Open<J>& parent = open.back();
        if (parent.value.is_array()) {
            parent.value.template get_ref<typename J::array_t&>().push_back(std::move(done));
        } else {
            addMember(parent, std::move(done));
        }
        token = reader.next();
    }
}

template Json readValue<Json>(Reader&, Reader::Token);
template JsonTree readValue<JsonTree>(Reader&, Reader::Token);

JsonTree parseObject(ByteView utf8) { return parseObjectAs<JsonTree>(utf8); }

Json parseOrderedObject(ByteView utf8) { return parseObjectAs<Json>(utf8); }

Bytes encode(const Json& value) {
    Bytes out;
    appendValue(out, value);
    return out;
}

std::string wrongTypeMessage(const char* key, const char* wanted) {
    return std::string("\"") + key + "\" must be " + wanted;
}

void wrongType(const char* key, const char* wanted) { throw FormatError(wrongTypeMessage(key, wanted)); }

Bytes base64(const JsonTree& object, const char* key) { return fromBase64(text(object, key)); }

}  // namespace ostrel::link::json
