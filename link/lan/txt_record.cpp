/*
 * Converts between the wire form of a TXT record and its strings. The reader returns nothing for a
 * record it cannot read whole, while the writer shortens an entry that does not fit.
 */
#include "link/lan/txt_record.h"

#include <algorithm>
#include <cctype>

namespace ostrel::link {

std::optional<TxtAttributes> readTxtRecord(ByteView rdata) {
    if (rdata.size() > kMaxTxtBytes) return std::nullopt;
    TxtAttributes out;
    std::size_t entries = 0;
    std::size_t at = 0;
    while (at < rdata.size()) {
        if (++entries > kMaxTxtEntries) return std::nullopt;
        const std::size_t length = rdata[at++];
        // The length is compared with what remains after its own byte, so a 5 followed by 3 bytes
        // rejects the record instead of reading past the end.
        if (length > rdata.size() - at) return std::nullopt;
        const std::string text(reinterpret_cast<const char*>(rdata.data() + at), length);
        at += length;
        const std::size_t equals = text.find('=');
        std::string key = text.substr(0, equals);
        if (key.empty()) continue;
        std::transform(key.begin(), key.end(), key.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        std::string value = equals == std::string::npos ? std::string() : text.substr(equals + 1);
        out.emplace(std::move(key), std::move(value));  // the first occurrence stays
    }
    return out;
}

Bytes writeTxtRecord(const std::vector<std::string>& entries) {
    Bytes out;
    for (const std::string& entry : entries) {
        // One byte holds the length, so an entry of 300 bytes goes out as its first 255.
        const std::size_t length = std::min<std::size_t>(entry.size(), 255);
        out.push_back(static_cast<std::uint8_t>(length));
        out.insert(out.end(), entry.begin(), entry.begin() + static_cast<std::ptrdiff_t>(length));
    }
    return out;
}

}  // namespace ostrel::link
