/*
 * Covers how a web address is cut down to an origin and how two of them are compared. Parsing
 * keeps the scheme and host and refuses text that is not an acceptable address; the registrable
 * domain is then derived from the host. Matching takes an origin already parsed from the request
 * and a stored address as raw text, and grades the pair as exact, relatedDomain or none.
 */
#include "protocol/autofill/origin.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace ostrel::protocol {
namespace {

// Folds a refused address and the normalised text into one optional, so a single table can expect
// either.
std::optional<std::string> parsed(std::string_view text) {
    const std::optional<Origin> origin = Origin::parse(text);
    if (!origin) return std::nullopt;
    return origin->text();
}

TEST(Origin, ParsesToSchemeAndHostOnly) {
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"  HTTPS://User:Pw@Login.Example.COM:8443/Path/x?q=A#Frag \n", "https://login.example.com"},
        {"https://example.com", "https://example.com"},
        {"https://example.com:", "https://example.com"},
        {"https://[2001:DB8::1]:443/", "https://[2001:db8::1]"},
        {"https://10.0.1.5/admin", "https://10.0.1.5"},
        {"http://localhost:3000/app", "http://localhost"},
        {"http://127.0.0.1:8080", "http://127.0.0.1"},
        {"HTTP://[::1]:8080/", "http://[::1]"},
        // http only for this machine; other schemes never
        {"http://example.com", std::nullopt},
        {"http://127.0.0.2", std::nullopt},
        {"ftp://example.com", std::nullopt},
        {"javascript:alert(1)", std::nullopt},
        // no authority or no host
        {"example.com", std::nullopt},
        {"https:example.com", std::nullopt},
        {"https://", std::nullopt},
        {"https:///path", std::nullopt},
        {"//example.com", std::nullopt},
        {"", std::nullopt},
        // not a URI
        {"https://exa mple.com", std::nullopt},
        {"https://example.com:80a", std::nullopt},
        {"https://[::1", std::nullopt},
        {"https://[not:an:address]", std::nullopt},
        {"https://a@b@c.com", std::nullopt},
        {"https://example.com/%zz", std::nullopt},
        {"https://example.com/a b", std::nullopt},
        {"1https://example.com", std::nullopt},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(parsed(text), expected) << text;
}

TEST(Origin, HostAndRegistrableDomain) {
    // The domain is not simply the last two labels. Because co.uk is a public suffix,
    // mail.example.co.uk keeps three labels and becomes example.co.uk. Hosts with nothing to
    // shorten, such as co.uk itself, localhost and IP addresses, come back whole. An IPv6 host
    // loses the brackets that text() keeps.
    const std::tuple<const char*, const char*, const char*> cases[] = {
        {"https://example.com", "example.com", "example.com"},
        {"https://a.b.example.com", "a.b.example.com", "example.com"},
        {"https://mail.example.co.uk", "mail.example.co.uk", "example.co.uk"},
        {"https://example.co.uk", "example.co.uk", "example.co.uk"},
        {"https://co.uk", "co.uk", "co.uk"},
        {"https://localhost", "localhost", "localhost"},
        {"https://shop.example.com.au", "shop.example.com.au", "example.com.au"},
        {"https://10.0.1.5", "10.0.1.5", "10.0.1.5"},
        {"https://[2001:db8::1]", "2001:db8::1", "2001:db8::1"},
    };
    for (const auto& [text, host, domain] : cases) {
        const std::optional<Origin> origin = Origin::parse(text);
        // Ends the test on a refused address, since the lines below dereference the origin.
        ASSERT_TRUE(origin) << text;
        EXPECT_EQ(origin->host(), host);
        EXPECT_EQ(origin->registrableDomain(), domain);
    }
}

TEST(Origin, MatchesStoredAddresses) {
    // Stored text without a scheme compares as https, so example.com is an exact match. An exact
    // match needs scheme and host to agree: localhost over http and https is only relatedDomain.
    // Cutting hosts to two labels would wrongly join a.co.uk with b.co.uk, and 1.5 with 10.0.1.5.
    const std::tuple<const char*, const char*, OriginMatch> cases[] = {
        {"https://example.com", "https://example.com", OriginMatch::exact},
        {"https://example.com", " HTTPS://Example.com:8443/login?next=/ ", OriginMatch::exact},
        {"https://example.com", "example.com", OriginMatch::exact},
        {"https://example.com", "Example.com/login", OriginMatch::exact},
        {"https://example.com", "https://login.example.com", OriginMatch::relatedDomain},
        {"https://mail.example.com", "accounts.example.com", OriginMatch::relatedDomain},
        {"https://example.com", "https://example.org", OriginMatch::none},
        {"https://example.com", "http://example.com", OriginMatch::none},
        {"https://example.com", "", OriginMatch::none},
        {"https://example.com", "not a site", OriginMatch::none},
        {"https://mail.example.co.uk", "https://login.example.co.uk", OriginMatch::relatedDomain},
        {"https://a.co.uk", "https://b.co.uk", OriginMatch::none},
        {"https://a.example.org", "https://b.other.org", OriginMatch::none},
        {"http://localhost", "http://localhost:5173/dev", OriginMatch::exact},
        {"http://localhost", "https://localhost", OriginMatch::relatedDomain},
        // Addresses are the same machine only when they are equal.
        {"https://10.0.1.5", "https://192.168.1.5", OriginMatch::none},
        {"https://10.0.1.5", "10.0.1.5:8443", OriginMatch::exact},
        {"https://[2001:db8::1]", "https://[2001:db9::1]", OriginMatch::none},
        {"https://1.5", "https://10.0.1.5", OriginMatch::none},
    };
    for (const auto& [request, stored, expected] : cases) {
        const std::optional<Origin> origin = Origin::parse(request);
        ASSERT_TRUE(origin) << request;
        // The stored side is passed unparsed, so empty or unreadable text has to yield none
        // instead of failing.
        EXPECT_EQ(Origin::matches(*origin, stored), expected) << request << " / " << stored;
    }
}

}  // namespace
}  // namespace ostrel::protocol
