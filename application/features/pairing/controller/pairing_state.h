#pragma once

#include <map>
#include <optional>

#include <QObject>
#include <QString>

#include "link/rendezvous/connect_ladder.h"

namespace ostrel {

// Where a pairing run stands. The screens switch on this order.
enum class PairingPhase {
    idle,              // no run; the start choices are shown
    connecting,        // reaching the other device, or the handshake is under way
    showingQr,         // this device shows a pairing QR and waits for a connection
    confirmAdd,        // adding device, QR-bound link (or a replacement): asks whether to add the device
    showCode,          // joining device shows the code and waits for the adding device
    enterCode,         // adding device asks for the code shown on the joining device
    transferring,      // mutual confirm and vault copy under way
    awaitingPassword,  // joining device holds the vault and asks for the master password
    done,              // the run completed
    failed,            // the run failed; `error` holds the message
};

// The way a link was (or is being) made. The connect ladder's rungs map onto these by name.
enum class PairingTransport { wifiDirect, wifi, hotspot, bluetooth };

// "Wi-Fi Direct", "Wi-Fi", "hotspot", "Bluetooth": the label the connection history records.
QString pairingTransportLabel(PairingTransport transport);
PairingTransport pairingTransportOf(link::ConnectVia via);

// Everything the pairing screens show; replaced as a whole on every change.
struct PairingState {
    PairingPhase phase = PairingPhase::idle;
    bool isJoiner = false;  // true on the new device, false on the device that adds it
    std::optional<QString> code;       // "ddd ddd", shown on the joining device
    std::optional<QString> qrPayload;  // the QR text while `showingQr`
    std::optional<QString> peerName;   // the other device's name from the handshake
    std::optional<QString> error;      // a progress or failure message
    std::optional<PairingTransport> transport;
    std::map<PairingTransport, link::ConnectStatus> transports;  // per way, during an automatic search
    // Adding device, phase `confirmAdd`: the name of the account's existing device that
    // the new one is the same machine as. Adding it removes that device from the account
    // (which then erases itself), so the user answers `Pairing::answerReplace` first.
    std::optional<QString> replacesDevice;

    struct Changes {
        std::optional<PairingPhase> phase;
        std::optional<QString> code;
        std::optional<QString> qrPayload;
        std::optional<QString> peerName;
        std::optional<QString> error;
        bool clearError = false;  // wins over a given error
        std::optional<PairingTransport> transport;
        std::optional<std::map<PairingTransport, link::ConnectStatus>> transports;
        std::optional<std::optional<QString>> replacesDevice;
    };
    // `isJoiner` is never changed by a copy: only a fresh state sets it.
    PairingState copyWith(const Changes& changes) const;

    // Busy while the phase is neither `idle` nor `failed`: `done` counts as busy.
    bool busy() const { return phase != PairingPhase::idle && phase != PairingPhase::failed; }

    bool operator==(const PairingState&) const = default;
};

// The holder the pairing screens watch: the state, and `changed` after every new value.
// Screens and their tests can drive a bare holder; the controller publishes through it.
class PairingStateHolder : public QObject {
    Q_OBJECT
public:
    explicit PairingStateHolder(QObject* parent = nullptr) : QObject(parent) {}

    const PairingState& state() const { return m_state; }
    // Replaces the state and tells the watchers (also when the value is unchanged).
    void publish(PairingState state);

signals:
    void changed();

private:
    PairingState m_state;
};

}  // namespace ostrel
