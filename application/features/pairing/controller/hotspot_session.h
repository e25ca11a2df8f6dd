#pragma once

#include <QObject>

namespace ostrel {

// Whether this device is connected through a pairing hotspot, for the linked-devices
// screen. No flow connects one yet, so it reads false.
class HotspotSession final : public QObject {
    Q_OBJECT
public:
    bool value() const { return false; }

signals:
    void changed();
};

}  // namespace ostrel
