#pragma once

#include <QObject>

namespace ostrel {

// True while the Add-a-device screen is open: that screen shows the pairing view itself,
// so the incoming pairing sheet stays closed meanwhile. One per process.
class AddDevicePairingActive final : public QObject {
    Q_OBJECT
public:
    bool value() const { return m_value; }
    // Emits `changed` only when the value changes.
    void set(bool value);

signals:
    void changed(bool value);

private:
    bool m_value = false;
};

AddDevicePairingActive& addDevicePairingActive();

}  // namespace ostrel
