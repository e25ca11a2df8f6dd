#pragma once

#include <map>
#include <optional>
#include <string>

#include <QObject>

#include "application/data/sync/media_sync_progress.h"
#include "application/data/sync/sync_link_status.h"

namespace ostrel {

// What the screens see of the sync engine: three small holders that the AutoSync holder
// sets from the engine's reports. Each keeps its last value after the engine stops, and
// emits `changed` only when the value really changed, so that watchers (the linked
// devices screen reloads its list on every new map) do not work on every report.
template <class T>
class ValueHolder {
public:
    const T& state() const { return m_state; }

protected:
    bool assign(const T& value) {
        if (m_state == value) return false;
        m_state = value;
        return true;
    }

private:
    T m_state{};
};

class SyncStatusIndicator final : public QObject, public ValueHolder<SyncEngineStatus> {
    Q_OBJECT
public:
    using QObject::QObject;
    void set(const SyncEngineStatus& status) {
        if (assign(status)) emit changed();
    }
signals:
    void changed();
};

class PeerLinkStatuses final : public QObject, public ValueHolder<PeerLinkMap> {
    Q_OBJECT
public:
    using QObject::QObject;
    void set(const PeerLinkMap& map) {
        if (assign(map)) emit changed();
    }
signals:
    void changed();
};

// The latest report of any file exchange, and the latest of each peer's own.
class MediaSyncStatus final : public QObject, public ValueHolder<std::optional<MediaSyncProgress>> {
    Q_OBJECT
public:
    using QObject::QObject;
    void set(const MediaSyncProgress& progress, const std::optional<std::string>& fingerprint = std::nullopt) {
        // Each exchange is compared with its own previous report: those of two peers
        // interleave.
        std::optional<MediaSyncProgress> earlier = state();
        bool changedPeer = false;
        if (fingerprint) {
            const auto it = m_byPeer.find(*fingerprint);
            earlier = it == m_byPeer.end() ? std::nullopt : std::optional<MediaSyncProgress>(it->second);
            changedPeer = earlier != progress;
            m_byPeer[*fingerprint] = progress;
        }
        if (progress.landedSince(earlier)) ++m_landings;
        if (assign(progress) || changedPeer) emit changed();
    }
    // How many times a file may have been stored by an exchange, for whatever shows
    // attachments still to come.
    int landings() const { return m_landings; }
    // The latest report of the exchange with that peer, if any.
    std::optional<MediaSyncProgress> forPeer(const std::string& fingerprint) const {
        const auto it = m_byPeer.find(fingerprint);
        return it == m_byPeer.end() ? std::nullopt : std::optional<MediaSyncProgress>(it->second);
    }
signals:
    void changed();

private:
    std::map<std::string, MediaSyncProgress> m_byPeer;
    int m_landings = 0;
};

}  // namespace ostrel
