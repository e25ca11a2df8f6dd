/*
 * Turns times, byte counts and file types into the short texts of the devices screen, and orders
 * the peers and finds shared names. These are free functions without state, so a result depends on
 * the arguments alone.
 */
#include "application/features/devices/view/devices_texts.h"

#include <algorithm>
#include <cmath>

namespace ostrel::devices {

// Whole units are cut off, not rounded: 90 seconds give "1m ago" and 47 hours "1d ago". A time
// later than nowMs gives a count below 1 and so reads "just now".
QString relativeShort(std::int64_t atMs, std::int64_t nowMs) {
    const std::int64_t micros = (nowMs - atMs) * 1000;
    const std::int64_t minutes = micros / 60'000'000;
    const std::int64_t hours = micros / 3'600'000'000;
    if (minutes < 1) return QStringLiteral("just now");
    if (minutes < 60) return QString::number(minutes) + QStringLiteral("m ago");
    if (hours > 23) return QString::number(micros / 86'400'000'000) + QStringLiteral("d ago");
    return QString::number(hours) + QStringLiteral("h ago");
}

QString transferSize(std::int64_t bytes) {
    const double kilobytes = static_cast<double>(bytes) / 1024.0;
    // 1,048,576 bytes read "1.0 MB", and 1536 bytes round from 1.5 up to "2 KB".
    if (kilobytes >= 1024.0) return QString::number(kilobytes / 1024.0, 'f', 1) + QStringLiteral(" MB");
    return QString::number(static_cast<std::int64_t>(std::llround(kilobytes))) + QStringLiteral(" KB");
}

// The text begins with a space because the caller appends it straight to the sizes. An empty type
// adds nothing, and an unlisted one reads "a file".
QString includesSuffix(const std::string& mime) {
    if (mime.empty()) return {};
    QString kind = QStringLiteral("a file");
    if (mime.starts_with("video/")) {
        kind = QStringLiteral("a video");
    } else if (mime.starts_with("image/")) {
        kind = QStringLiteral("an image");
    } else if (mime.starts_with("audio/")) {
        kind = QStringLiteral("an audio file");
    } else if (mime == "application/pdf") {
        kind = QStringLiteral("a document");
    }
    return QStringLiteral(" \u2014 includes ") + kind;
}

void sortByName(std::vector<link::Peer>& peers) {
    // Code-unit order of the UTF-16 text, as the names are shown.
    std::stable_sort(peers.begin(), peers.end(), [](const link::Peer& a, const link::Peer& b) {
        // Capitals come before small letters, so "Zoe" precedes "anna". The sort is stable: equal
        // names keep the order they were loaded in.
        const QString x = QString::fromStdString(a.name);
        const QString y = QString::fromStdString(b.name);
        return std::lexicographical_compare(x.begin(), x.end(), y.begin(), y.end(),
                                            [](QChar p, QChar q) { return p.unicode() < q.unicode(); });
    });
}

bool sharesName(const std::vector<link::Peer>& peers, const link::Peer& peer) {
    // The key test keeps a peer from matching its own entry in the list. Names must agree exactly,
    // so "Phone" and "phone" count as different.
    return std::any_of(peers.begin(), peers.end(),
                       [&](const link::Peer& other) { return other.name == peer.name && other.publicKey != peer.publicKey; });
}

}  // namespace ostrel::devices
