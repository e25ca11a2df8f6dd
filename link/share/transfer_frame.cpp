/*
 * Turns a numbered chunk into a frame body and back. encode writes the two decimals and colons
 * ahead of the raw bytes; parseView splits a body at its first two colons, and parse builds on it
 * by copying the chunk into a frame that owns its bytes. Range checks on the numbers are left to
 * the receiver, so "-1:3:" parses here.
 */
#include "link/share/transfer_frame.h"

#include <algorithm>
#include <charconv>
#include <string>

#include "link/handshake_failure.h"

namespace ostrel::link {

namespace {

constexpr const char* kMalformedHeader = "malformed frame header";

std::int64_t parseDecimal(ByteView text) {
    const char* first = reinterpret_cast<const char*>(text.data());
    const char* last = first + text.size();
    // std::from_chars takes a leading '-' but no '+', so a plus is stepped over first.
    if (first != last && *first == '+') ++first;
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(first, last, value);
    // The end check refuses trailing characters: "12x" stops at 'x'. A value beyond 64 bits
    // arrives as an error.
    if (first == last || error != std::errc() || end != last) throw HandshakeFailure(kMalformedHeader);
    return value;
}

}  // namespace

Bytes TransferFrame::encode(std::int64_t index, std::int64_t total, ByteView chunk) {
    const std::string header = std::to_string(index) + ":" + std::to_string(total) + ":";
    Bytes out;
    out.reserve(header.size() + chunk.size());
    out.insert(out.end(), header.begin(), header.end());
    out.insert(out.end(), chunk.begin(), chunk.end());
    return out;
}

// For "3:10:ab:c" the colons are found at 1 and 4, giving index 3, total 10 and chunk "ab:c". The
// chunk points into body, which must outlive the view.
TransferFrame::View TransferFrame::parseView(ByteView body) {
    const auto first = std::find(body.begin(), body.end(), ':');
    if (first == body.end()) throw HandshakeFailure(kMalformedHeader);
    const auto second = std::find(first + 1, body.end(), ':');
    if (second == body.end()) throw HandshakeFailure(kMalformedHeader);
    const auto firstAt = static_cast<std::size_t>(first - body.begin());
    const auto secondAt = static_cast<std::size_t>(second - body.begin());
    View frame;
    frame.index = parseDecimal(body.first(firstAt));
    frame.total = parseDecimal(body.subspan(firstAt + 1, secondAt - firstAt - 1));
    frame.chunk = body.subspan(secondAt + 1);
    return frame;
}

TransferFrame TransferFrame::parse(ByteView body) {
    const View view = parseView(body);
    return TransferFrame{view.index, view.total, Bytes(view.chunk.begin(), view.chunk.end())};
}

}  // namespace ostrel::link
