/*
 * Decides whether a stored web address belongs to the site that asks for autofill. Text is trimmed
 * and lower-cased, read by a strict URI parser and reduced to scheme and host; two such origins
 * then compare as plain strings, or by registrable domain when the strings differ. The helpers
 * hand out views into the text they were given, so the callers keep that text alive until they
 * have built their own string. Text that fails a check ends as no origin or no match, not as an
 * exception.
 */
#include "protocol/autofill/origin.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <vector>

namespace ostrel::protocol {

namespace {

// The two-level public suffixes under which a site's registrable domain has three labels.
constexpr std::array<std::string_view, 21> kTwoLevelSuffixes = {
    "co.uk", "org.uk", "ac.uk",  "gov.uk", "me.uk",  "co.in",  "net.in", "org.in", "gov.in", "ac.in", "com.au",
    "net.au", "org.au", "co.jp", "or.jp",  "ne.jp",  "com.br", "com.cn", "com.sg", "co.za",  "co.nz"};

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool isUnreserved(char c) { return isAlpha(c) || isDigit(c) || c == '-' || c == '.' || c == '_' || c == '~'; }
bool isSubDelim(char c) { return std::string_view("!$&'()*+,;=").find(c) != std::string_view::npos; }
// Letters beyond ASCII are let through as they are, so internationalised names still parse.
bool isWide(char c) { return static_cast<unsigned char>(c) >= 0x80; }

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Every character is allowed by `allowed`, or starts a well-formed percent escape.
template <class Allowed>
bool consistsOf(std::string_view text, Allowed allowed) {
    // An escape takes three characters: "a%2" fails because nothing follows the 2, while "%2f"
    // passes and the index jumps to the f before the loop moves on.
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%') {
            if (i + 2 >= text.size()) return false;
            if (!isHex(text[i + 1]) || !isHex(text[i + 2])) return false;
            i += 2;
        } else if (!allowed(c) && !isWide(c)) {
            return false;
        }
    }
    return true;
}

// The order of the checks matters: with one to three digits certain, std::stoi can neither throw
// nor overflow. "0" passes, "01" and "256" do not.
bool isDecOctet(std::string_view part) {
    if (part.empty() || part.size() > 3) return false;
    if (!std::all_of(part.begin(), part.end(), isDigit)) return false;
    if (part.size() > 1 && part[0] == '0') return false;
    return std::stoi(std::string(part)) <= 255;
}

// Yields at least one part and keeps empty ones: "a..b" gives "a", "" and "b", and empty text
// gives one empty part. The parts point into `text`, which must outlive them.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = text.find(separator, start);
        if (end == std::string_view::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, end - start));
        start = end + 1;
    }
}

bool isIpv4(std::string_view host) {
    const std::vector<std::string_view> parts = split(host, '.');
    return parts.size() == 4 && std::all_of(parts.begin(), parts.end(), isDecOctet);
}

// The groups of an IPv6 address on one side of "::"; an IPv4 tail counts as two groups.
std::optional<std::size_t> ipv6Groups(std::string_view side, bool mayEndInIpv4) {
    // Nothing beside the "::" is legal, as in "::1", yet split would report one empty group and
    // the loop would reject it.
    if (side.empty()) return 0;
    const std::vector<std::string_view> groups = split(side, ':');
    std::size_t count = 0;
    for (std::size_t i = 0; i < groups.size(); ++i) {
        const std::string_view group = groups[i];
        if (mayEndInIpv4 && i + 1 == groups.size() && isIpv4(group)) {
            count += 2;
        } else if (group.empty() || group.size() > 4 || !std::all_of(group.begin(), group.end(), isHex)) {
            return std::nullopt;
        } else {
            ++count;
        }
    }
    return count;
}

bool isIpv6(std::string_view address) {
    const std::size_t gap = address.find("::");
    if (gap == std::string_view::npos) {
        const std::optional<std::size_t> count = ipv6Groups(address, true);
        return count && *count == 8;
    }
    const std::string_view tail = address.substr(gap + 2);
    if (tail.find("::") != std::string_view::npos) return false;
    const std::optional<std::size_t> before = ipv6Groups(address.substr(0, gap), false);
    const std::optional<std::size_t> after = ipv6Groups(tail, true);
    // The gap has to stand for at least one group, hence seven at most around it; without a gap
    // all eight must be written out.
    return before && after && *before + *after <= 7;
}

// Accepts "v", hex digits, a dot and at least one further character, so "v1.a" is the shortest
// form. Only a small v is tested, which relies on the caller having lower-cased the text.
bool isIpvFuture(std::string_view address) {
    if (address.size() < 4 || address[0] != 'v') return false;
    const std::size_t dot = address.find('.', 1);
    if (dot == std::string_view::npos || dot == 1 || dot + 1 == address.size()) return false;
    const std::string_view version = address.substr(1, dot - 1);
    const std::string_view rest = address.substr(dot + 1);
    return std::all_of(version.begin(), version.end(), isHex) &&
           std::all_of(rest.begin(), rest.end(), [](char c) { return isUnreserved(c) || isSubDelim(c) || c == ':'; });
}

struct UriParts {
    std::string_view scheme;
    // As written: an IP literal keeps its brackets.
    std::string_view host;
};

// Reads an absolute URI with an authority (RFC 3986); none for any other text.
std::optional<UriParts> parseUri(std::string_view text) {
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0 || !isAlpha(text[0])) return std::nullopt;
    const std::string_view scheme = text.substr(0, colon);
    if (!std::all_of(scheme.begin(), scheme.end(),
                     [](char c) { return isAlpha(c) || isDigit(c) || c == '+' || c == '-' || c == '.'; })) {
        return std::nullopt;
    }
    std::string_view rest = text.substr(colon + 1);
    if (rest.substr(0, 2) != "//") return std::nullopt;
    rest.remove_prefix(2);
    const std::size_t authorityEnd = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, authorityEnd);
    // substr throws when its start lies past the end, so a URI that stops after the authority
    // needs the empty view spelled out.
    const std::string_view tail = authorityEnd == std::string_view::npos ? std::string_view() : rest.substr(authorityEnd);

    const std::size_t at = authority.find('@');
    if (at != std::string_view::npos) {
        const std::string_view user = authority.substr(0, at);
        if (!consistsOf(user, [](char c) { return isUnreserved(c) || isSubDelim(c) || c == ':'; })) {
            return std::nullopt;
        }
        authority.remove_prefix(at + 1);
    }
    std::string_view host;
    std::string_view port;
    // Brackets are handled first because the colons inside an IPv6 literal would otherwise be
    // taken for the start of the port.
    if (!authority.empty() && authority[0] == '[') {
        const std::size_t close = authority.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        const std::string_view literal = authority.substr(1, close - 1);
        if (!isIpv6(literal) && !isIpvFuture(literal)) return std::nullopt;
        host = authority.substr(0, close + 1);
        const std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after[0] != ':') return std::nullopt;
            port = after.substr(1);
        }
    } else {
        const std::size_t portColon = authority.find(':');
        host = authority.substr(0, portColon);
        if (portColon != std::string_view::npos) port = authority.substr(portColon + 1);
        if (!consistsOf(host, [](char c) { return isUnreserved(c) || isSubDelim(c); })) return std::nullopt;
    }
    // A host with a second colon fails here, since "a:1:2" leaves "1:2" as the port. An empty
    // port, as in "a:", passes.
    if (!std::all_of(port.begin(), port.end(), isDigit)) return std::nullopt;

    // Path, query and fragment are dropped, but must still be well formed.
    const std::size_t hash = tail.find('#');
    const std::string_view beforeFragment = tail.substr(0, hash);
    const std::string_view fragment = hash == std::string_view::npos ? std::string_view() : tail.substr(hash + 1);
    const auto pchar = [](char c) { return isUnreserved(c) || isSubDelim(c) || c == ':' || c == '@' || c == '/'; };
    const auto queryChar = [&](char c) { return pchar(c) || c == '?'; };
    const std::size_t question = beforeFragment.find('?');
    const std::string_view path = beforeFragment.substr(0, question);
    const std::string_view query =
        question == std::string_view::npos ? std::string_view() : beforeFragment.substr(question + 1);
    if (!consistsOf(path, pchar) || !consistsOf(query, queryChar) || !consistsOf(fragment, queryChar)) {
        return std::nullopt;
    }
    return UriParts{scheme, host};
}

std::string_view withoutBrackets(std::string_view host) {
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
    return host;
}

bool isLocal(std::string_view host) {
    const std::string_view bare = withoutBrackets(host);
    return bare == "localhost" || bare == "127.0.0.1" || bare == "::1";
}

std::string trimmedLower(std::string_view text) {
    while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    return lower;
}

}  // namespace

std::optional<Origin> Origin::parse(std::string_view text) {
    try {
        const std::string lower = trimmedLower(text);
        const std::optional<UriParts> uri = parseUri(lower);
        if (!uri || uri->host.empty()) return std::nullopt;
        if (uri->scheme != "https" && !(uri->scheme == "http" && isLocal(uri->host))) return std::nullopt;
        return Origin(std::string(uri->scheme) + "://" + std::string(uri->host));
    } catch (...) {
        return std::nullopt;
    }
}

std::string Origin::host() const {
    const std::optional<UriParts> uri = parseUri(m_text);
    return uri ? std::string(withoutBrackets(uri->host)) : std::string();
}

std::string Origin::registrableDomain() const {
    // host() has taken the brackets off, so an IPv6 address is recognised by the "[" in m_text.
    const std::string whole = host();
    // Two addresses that end in the same numbers belong to nobody in common.
    if (isIpv4(whole) || m_text.find('[') != std::string::npos) return whole;
    const std::vector<std::string_view> labels = split(whole, '.');
    if (labels.size() < 3) return whole;
    const std::size_t n = labels.size();
    const std::string pair = std::string(labels[n - 2]) + "." + std::string(labels[n - 1]);
    // "login.example.co.uk" ends in the pair "co.uk", which is listed, so the answer is
    // "example.co.uk"; "login.example.com" gives "example.com".
    if (std::find(kTwoLevelSuffixes.begin(), kTwoLevelSuffixes.end(), pair) != kTwoLevelSuffixes.end()) {
        return std::string(labels[n - 3]) + "." + pair;
    }
    return pair;
}

OriginMatch Origin::matches(const Origin& request, std::string_view stored) {
    try {
        std::optional<Origin> origin = parse(stored);
        // A bare host such as "example.com:8443" fails the first parse, because "example.com"
        // reads as the scheme and no "//" follows; with https put in front it parses.
        if (!origin) origin = parse("https://" + trimmedLower(stored));
        if (!origin) return OriginMatch::none;
        if (*origin == request) return OriginMatch::exact;
        if (origin->registrableDomain() == request.registrableDomain()) return OriginMatch::relatedDomain;
        return OriginMatch::none;
    } catch (...) {
        return OriginMatch::none;
    }
}

}  // namespace ostrel::protocol
