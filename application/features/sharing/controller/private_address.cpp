/*
 * Decides from the text alone whether an address lies in a private IPv4 range, and filters lists
 * by that test. The text is split at its dots, must give four parts, and the first two numbers
 * choose the range.
 */
#include "application/features/sharing/controller/private_address.h"

#include <charconv>
#include <optional>

namespace ostrel {

namespace {

std::optional<int> numberOf(std::string_view part) {
    int value = 0;
    const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
    // The parser stops at the first character that is no digit, so "10a" ends early and is
    // refused, as is a number too large for an int.
    if (error != std::errc() || end != part.data() + part.size() || part.empty()) return std::nullopt;
    return value;
}

}  // namespace

bool isPrivateLanAddress(std::string_view address) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = address.find('.', start);
        // A trailing dot adds an empty fifth part, so "10.0.0.1." fails the count below.
        parts.push_back(address.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    if (parts.size() != 4) return false;
    const std::optional<int> first = numberOf(parts[0]);
    const std::optional<int> second = numberOf(parts[1]);
    if (!first || !second) return false;
    return *first == 10 || (*first == 192 && *second == 168) || (*first == 172 && *second >= 16 && *second <= 31);
}

std::vector<std::string> privateLanAddresses(const std::vector<std::string>& addresses) {
    std::vector<std::string> out;
    for (const std::string& address : addresses) {
        if (isPrivateLanAddress(address)) out.push_back(address);
    }
    return out;
}

}  // namespace ostrel
