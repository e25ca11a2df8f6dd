#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <QString>

#include "link/peer.h"

namespace ostrel::devices {

// The card's short relative time of `atMs` at `nowMs`: "just now" (also for a time in
// the future), "5m ago", "3h ago", "2d ago".
QString relativeShort(std::int64_t atMs, std::int64_t nowMs);
// 512 KiB reads "512 KB", 3 MiB "3.0 MB".
QString transferSize(std::int64_t bytes);
// " — includes a video" and the like for the MIME type being received; "" for none.
QString includesSuffix(const std::string& mime);
// By display name, in plain code-unit order (upper case before lower case).
void sortByName(std::vector<link::Peer>& peers);
// Another of `peers` (another device key) has the display name of `peer`.
bool sharesName(const std::vector<link::Peer>& peers, const link::Peer& peer);

}  // namespace ostrel::devices
