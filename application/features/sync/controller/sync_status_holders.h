#pragma once

#include <optional>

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

class MediaSyncStatus final : public QObject, public ValueHolder<std::optional<MediaSyncProgress>> {
    Q_OBJECT
public:
    using QObject::QObject;
    void set(const MediaSyncProgress& progress) {
        if (assign(progress)) emit changed();
    }
signals:
    void changed();
};

}  // namespace ostrel
