#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "link/ble/ble_scanner.h"
#include "link/share/share_file.h"
#include "link/share/share_payload.h"
#include "link/transport/discovered_peer.h"

namespace ostrel {

// Where a share stands. Compared by identity only; never stored or sent.
enum class SharingStage {
    idle,             // nothing under way
    discovering,      // the send sheet is looking for nearby devices
    incomingRequest,  // an inbound connection waits for the user's answer
    connecting,       // the sender is opening a channel to the chosen device
    verifying,        // both devices show a code: the six digits, or the QR transfer code
    transferring,     // the payload is being sent or received
    reviewing,        // a received payload waits in `incoming` for review and import
    done,             // the send or the import finished
    failed,           // the flow stopped; `error` holds the reason
};

// How a found device is reached; the send sheet labels them "Wi-Fi" and "Bluetooth".
enum class ShareTransport { lan, bluetooth };

// One nearby device discovery found.
struct FoundDevice {
    std::string name;
    ShareTransport transport = ShareTransport::lan;
    std::optional<link::DiscoveredPeer> lanPeer;   // present for LAN devices
    std::optional<link::BleDiscovery> bleDevice;   // present for Bluetooth devices

    bool operator==(const FoundDevice&) const = default;
};

// What the sharing holder publishes. Immutable: every change makes a new value, and
// every reset replaces the whole value with the initial one (copyWith never clears an
// optional field). The offered payload and its attachments are shared between copies,
// so a change of progress does not copy them.
struct SharingState {
    using Attachments = std::vector<link::ShareAttachment>;

    SharingStage stage = SharingStage::idle;
    std::vector<FoundDevice> peers;                    // LAN devices first
    std::optional<std::string> authenticationString;   // the six digits, or the QR transfer code
    std::optional<std::string> peerName;
    std::optional<std::string> peerFingerprint;
    double progress = 0;                               // 0 to 1
    link::SharedPayload incoming;                      // the payload under review, or null
    std::shared_ptr<const Attachments> incomingAttachments = std::make_shared<const Attachments>();
    std::optional<std::string> error;

    static SharingState initial() { return SharingState(); }

    // Whatever is given replaces the old value; what is absent stays.
    struct Changes {
        std::optional<SharingStage> stage;
        std::optional<std::vector<FoundDevice>> peers;
        std::optional<std::string> authenticationString;
        std::optional<std::string> peerName;
        std::optional<std::string> peerFingerprint;
        std::optional<double> progress;
        link::SharedPayload incoming;
        std::shared_ptr<const Attachments> incomingAttachments;
        std::optional<std::string> error;
    };
    SharingState copyWith(Changes changes) const;

    const Attachments& attachments() const { return *incomingAttachments; }
};

// Where a QR sender reaches this device: the private LAN addresses, the listener's
// port, and the Bluetooth token when an advertisement runs.
struct QrReceiveAddress {
    std::vector<std::string> hosts;
    int port = 0;
    std::optional<std::string> bleToken;

    bool operator==(const QrReceiveAddress&) const = default;
};

}  // namespace ostrel
