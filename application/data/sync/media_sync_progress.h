#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>

namespace ostrel {

// Where one media exchange stands, for a progress bar.
struct MediaSyncProgress {
    // Answering the peer's requests; the part the peer already held counts as sent.
    std::int64_t bytesSent = 0;
    // This side's attachments the peer's inventory lacks.
    std::int64_t bytesToSend = 0;
    // Completed blobs and the blob being received as it stands on disk.
    std::int64_t bytesReceived = 0;
    std::int64_t bytesToReceive = 0;
    // The MIME type of the blob being received, or empty.
    std::string label;
    // The exchange is over, whether or not every byte moved.
    bool ended = false;

    bool active() const {
        const std::int64_t total = bytesToSend + bytesToReceive;
        return !ended && total > 0 && bytesSent + bytesReceived < total;
    }
    double fraction() const {
        const std::int64_t total = bytesToSend + bytesToReceive;
        if (total <= 0) return 1.0;
        return std::clamp(static_cast<double>(bytesSent + bytesReceived) / static_cast<double>(total), 0.0, 1.0);
    }

    // Whether an attachment may have been stored since the earlier report: the blob being
    // received is no longer (it is finished, or was dropped), or the exchange ended
    // having received something.
    bool landedSince(const std::optional<MediaSyncProgress>& earlier) const {
        if (bytesReceived <= 0) return false;
        if (ended) return !earlier || !earlier->ended;
        return earlier && !earlier->label.empty() && label.empty();
    }

    bool operator==(const MediaSyncProgress&) const = default;
};

}  // namespace ostrel
