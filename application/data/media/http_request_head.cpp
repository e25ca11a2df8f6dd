/*
 * Cuts the head off a buffered request, splits it into method, first path segment and range value,
 * and turns that range value into byte positions. The functions share no state and are meant to be
 * chained: headEnd says how much of the buffer is the head, parse takes that slice, and
 * parseByteRange takes the resulting range together with the body length. Malformed input comes
 * back as an empty optional at each step.
 */
#include "application/data/media/http_request_head.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <vector>

namespace ostrel {

namespace {

std::string_view trim(std::string_view text) {
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && space(text.front())) text.remove_prefix(1);
    while (!text.empty() && space(text.back())) text.remove_suffix(1);
    return text;
}

std::string lower(std::string_view text) {
    std::string out(text);
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // a plain char above 127 can be.
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

// Plain decimal digits only, with no sign and no inner white space.
std::optional<std::int64_t> decimal(std::string_view text) {
    if (text.empty()) return std::nullopt;
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first character it cannot use, so "12a" fails the end test, and a
    // value too large for 64 bits fails the error test. It does accept a leading minus, hence the
    // separate sign check.
    if (error != std::errc() || end != text.data() + text.size() || text.front() == '-' || text.front() == '+') {
        return std::nullopt;
    }
    return value;
}

}  // namespace

std::optional<std::size_t> HttpRequestHeads::headEnd(std::string_view buffer) {
    const std::size_t at = buffer.find("\r\n\r\n");
    if (at == std::string_view::npos) return std::nullopt;
    // The four bytes of the blank line belong to the head: "GET / HTTP/1.1\r\n\r\n" gives 14 + 4 =
    // 18.
    return at + 4;
}

std::optional<HttpRequestHead> HttpRequestHeads::parse(std::string_view head) {
    if (head.size() > kMaxHeadBytes) return std::nullopt;
    std::vector<std::string_view> lines;
    while (!head.empty()) {
        const std::size_t end = head.find("\r\n");
        const std::string_view line = head.substr(0, end);
        // Empty lines are dropped, so the closing blank line adds no entry. A last line without
        // its line break is still taken, because substr with npos runs to the end.
        if (!line.empty()) lines.push_back(line);
        if (end == std::string_view::npos) break;
        head.remove_prefix(end + 2);
    }
    // The extra one is the request line, which is not a header.
    if (lines.empty() || lines.size() > kMaxHeaders + 1) return std::nullopt;

    HttpRequestHead out;
    const std::string_view request = lines.front();
    const std::size_t firstSpace = request.find(' ');
    const std::size_t lastSpace = request.rfind(' ');
    // The method ends at the first space and the version starts after the last, so one space alone
    // leaves no room for a target and the line is refused.
    if (firstSpace == std::string_view::npos || firstSpace == 0 || lastSpace == firstSpace) return std::nullopt;
    out.method = std::string(request.substr(0, firstSpace));
    std::string_view target = request.substr(firstSpace + 1, lastSpace - firstSpace - 1);
    const std::string_view version = request.substr(lastSpace + 1);
    if (!version.starts_with("HTTP/1.")) return std::nullopt;
    // An absolute target carries a scheme and an authority before its path.
    if (const std::size_t scheme = target.find("://"); scheme != std::string_view::npos) {
        const std::size_t path = target.find('/', scheme + 3);
        target = path == std::string_view::npos ? std::string_view() : target.substr(path);
    }
    // The query goes before the path is split, so "/abc/def?x=1" ends up as the token "abc".
    target = target.substr(0, target.find_first_of("?#"));
    while (!target.empty() && target.front() == '/') target.remove_prefix(1);
    out.token = std::string(target.substr(0, target.find('/')));

    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::size_t colon = lines[i].find(':');
        if (colon == std::string_view::npos || colon == 0) return std::nullopt;
        const std::string name = lower(trim(lines[i].substr(0, colon)));
        const std::string_view value = trim(lines[i].substr(colon + 1));
        // The first range header wins. The loop still runs on, so a malformed line further down
        // refuses the whole head.
        if (name == "range" && !out.range) out.range = std::string(value);
    }
    return out;
}

std::optional<ByteRange> parseByteRange(const std::optional<std::string>& header, std::int64_t length) {
    constexpr std::string_view kUnit = "bytes=";
    if (!header || !std::string_view(*header).starts_with(kUnit)) return std::nullopt;
    std::string_view ranges = std::string_view(*header).substr(kUnit.size());
    ranges = trim(ranges.substr(0, ranges.find(',')));
    const std::size_t dash = ranges.find('-');
    // A second dash is refused here, so "1--2" never reaches the number parser.
    if (dash == std::string_view::npos || ranges.find('-', dash + 1) != std::string_view::npos) return std::nullopt;
    const std::string_view first = ranges.substr(0, dash);
    const std::string_view second = ranges.substr(dash + 1);
    if (!first.empty()) {
        const auto start = decimal(first);
        if (!start) return std::nullopt;
        // An open end (or one that does not read) runs to the last byte, and a start at or
        // past the end is then the server's 416, not a malformed range.
        const auto given = decimal(second);
        // With a length of 1000, "200-" gives {200, 999}, while "1000-" gives {1000, 999}, an end
        // before the start that the caller has to recognise.
        if (!given) return ByteRange{*start, length - 1};
        if (*given < *start) return std::nullopt;
        return ByteRange{*start, *given};
    }
    const auto suffix = decimal(second);
    if (!suffix || *suffix <= 0) return std::nullopt;
    // With a length of 1000, "-300" gives {700, 999}. A suffix longer than the body, such as
    // "-5000", is clamped to start at 0.
    return ByteRange{std::clamp<std::int64_t>(length - *suffix, 0, length), length - 1};
}

}  // namespace ostrel
