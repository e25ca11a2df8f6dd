/*
 * Keeps the known peers as one JSON array in a single setting, and reads and rewrites the whole
 * array for each change. Parsing pairs every array element with the peer it describes, if any, so
 * elements that cannot be understood survive a rewrite. A row unreadable as a whole is treated
 * differently by direction: lookups see no peers, while changes throw. Neither change suspends
 * between reading and writing, so two of them on one thread cannot interleave.
 */
#include "application/data/sync/settings_peer_store.h"

#include <algorithm>

#include "link/base64.h"
#include "link/json_fields.h"

namespace ostrel {

// A missing setting is an empty list; nullopt means that a row exists but cannot be read.
std::optional<std::vector<SettingsPeerStore::Element>> SettingsPeerStore::read() {
    const std::optional<std::string> row = m_dao.readSetting(kSetting);
    if (!row) return std::vector<Element>();
    return parse(*row);
}

std::optional<std::vector<link::Peer>> SettingsPeerStore::peersIn(std::string_view row) {
    std::optional<std::vector<Element>> elements = parse(row);
    if (!elements) return std::nullopt;
    std::vector<link::Peer> peers;
    for (Element& element : *elements) {
        if (element.peer) peers.push_back(std::move(*element.peer));
    }
    return peers;
}

// Fails as a whole only for an oversized row, broken JSON, a top level other than an array, or
// content after it. For example, an array of one valid peer and the number 7 gives two elements,
// the second with only its raw value.
std::optional<std::vector<SettingsPeerStore::Element>> SettingsPeerStore::parse(std::string_view row) {
    std::vector<Element> elements;
    if (row.empty()) return elements;
    if (row.size() > kMaxRowBytes) return std::nullopt;
    try {
        link::json::Reader reader{row};
        const link::json::Reader::Token first = reader.next();
        if (first != link::json::Reader::Token::beginArray) return std::nullopt;
        link::Json array = link::json::readValue<link::Json>(reader, first);
        // Without this check, a row such as "[] []" would pass as its first array, and the rest
        // would be lost on the next write.
        if (reader.next() != link::json::Reader::Token::end) return std::nullopt;
        for (link::Json& raw : array) {
            // The raw value is stored before the peer is tried, so it is still there when fromJson
            // throws.
            Element element{std::move(raw), std::nullopt};
            try {
                // Already read under the reader's caps; a tree is what Peer reads.
                if (element.raw.is_object()) element.peer = link::Peer::fromJson(link::JsonTree::parse(element.raw.dump()));
            } catch (const std::exception&) {
                // Kept as it is: read as no peer, written back unchanged.
            }
            elements.push_back(std::move(element));
        }
    } catch (const std::exception&) {
        return std::nullopt;
    }
    return elements;
}

std::vector<SettingsPeerStore::Element> SettingsPeerStore::readForWriting() {
    std::optional<std::vector<Element>> elements = read();
    // Treating an unreadable row as empty here would let the following write replace the whole
    // list.
    if (!elements) throw PeerListUnreadable();
    return std::move(*elements);
}

void SettingsPeerStore::write(const std::vector<Element>& elements) {
    link::Json array = link::Json::array();
    for (const Element& element : elements) {
        // The peer takes precedence over the raw value, which is written only for elements without
        // one.
        array.push_back(element.peer ? element.peer->toJson() : element.raw);
    }
    const Bytes text = link::json::encode(array);
    m_dao.writeSetting(kSetting, std::string(text.begin(), text.end()));
}

QCoro::Task<std::vector<link::Peer>> SettingsPeerStore::all() {
    std::vector<link::Peer> peers;
    // An unreadable row yields an empty result here instead of an error.
    if (std::optional<std::vector<Element>> elements = read()) {
        for (Element& element : *elements) {
            if (element.peer) peers.push_back(std::move(*element.peer));
        }
    }
    co_return peers;
}

QCoro::Task<std::optional<link::Peer>> SettingsPeerStore::find(Bytes publicKey) {
    const std::string key = link::toBase64(publicKey);
    std::optional<link::Peer> found;
    if (std::optional<std::vector<Element>> elements = read()) {
        for (Element& element : *elements) {
            if (element.peer && link::toBase64(element.peer->publicKey) == key) {
                found = std::move(element.peer);
                break;
            }
        }
    }
    co_return found;
}

QCoro::Task<void> SettingsPeerStore::remember(link::Peer peer) {
    std::vector<Element> elements = readForWriting();
    // Taken before the peer is moved into the list below.
    const std::string key = link::toBase64(peer.publicKey);
    // Removes every entry with this key, so remembering B in A, B, C gives A, C, B. Elements
    // without a peer never match and stay.
    std::erase_if(elements, [&](const Element& e) { return e.peer && link::toBase64(e.peer->publicKey) == key; });
    // The raw value can stay null, because write uses the peer.
    elements.push_back(Element{link::Json(), std::move(peer)});
    write(elements);
    co_return;
}

QCoro::Task<void> SettingsPeerStore::forget(Bytes publicKey) {
    std::vector<Element> elements = readForWriting();
    const std::string key = link::toBase64(publicKey);
    std::erase_if(elements, [&](const Element& e) { return e.peer && link::toBase64(e.peer->publicKey) == key; });
    // Runs even when no entry matched, so forgetting an unknown key still rewrites the row and
    // still throws if the list is unreadable.
    write(elements);
    co_return;
}

}  // namespace ostrel
