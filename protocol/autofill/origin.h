#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "protocol/autofill/origin_match.h"

namespace ostrel::protocol {

// A web site as autofill compares it: the scheme ("https", or "http" for this machine
// only) and the host, lower-cased, as one text "<scheme>://<host>"; port, user, path,
// query and fragment are dropped. An IPv6 host keeps its brackets in the text.
class Origin {
public:
    // The origin of a web address, or none: the text is trimmed and lower-cased, must be
    // an absolute URI with a non-empty host, and its scheme must be https, or http with
    // the host "localhost", "127.0.0.1" or "::1". Never throws.
    static std::optional<Origin> parse(std::string_view text);

    // How a stored text (a full address, or a bare host taken as https) relates to the
    // requesting origin. Never throws.
    static OriginMatch matches(const Origin& request, std::string_view stored);

    const std::string& text() const { return m_text; }
    // The host without brackets.
    std::string host() const;
    // The host's last two labels, or three when the last two are a listed two-level
    // public suffix such as "co.uk"; a host of fewer than three labels is its own. An IP
    // address is its own registrable domain: addresses share no owner by their digits.
    std::string registrableDomain() const;

    friend bool operator==(const Origin&, const Origin&) = default;

private:
    explicit Origin(std::string text) : m_text(std::move(text)) {}

    std::string m_text;
};

}  // namespace ostrel::protocol
