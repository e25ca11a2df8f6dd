#pragma once

#include <QObject>

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#ifndef Q_MOC_RUN  // moc cannot parse the coroutine headers
#include <QCoro/QCoroTask>
#endif

#include "application/features/sharing/controller/sharing_state.h"
#include "crypto/vault/unlock_secret.h"
#include "application/features/vault/controller/tree_query_types.h"
#include "crypto/primitives/bytes.h"

namespace ostrel {

namespace crypto {
class CryptoBackend;
}

class SharingController;
class VaultTree;

// What the sharing sheets and screens see of the sharing holder: its state, told after
// every change, and the operations they call. The program hands them the holder itself
// (`forController`); the sheets' own tests hand them a state they set stage by stage.
class SharingFlow : public QObject {
    Q_OBJECT

public:
    ~SharingFlow() override = default;

    virtual const SharingState& state() const = 0;

    // Sending.
    virtual QCoro::Task<> refreshDiscovery() = 0;
    virtual QCoro::Task<> stop() = 0;
    virtual QCoro::Task<> connectTo(FoundDevice device, std::vector<std::string> nodeIds) = 0;
    virtual QCoro::Task<> confirmDigits(bool match) = 0;

    // Receiving.
    virtual QCoro::Task<> acceptIncomingConnection() = 0;
    virtual QCoro::Task<> declineIncomingConnection() = 0;
    virtual QCoro::Task<> acceptIncoming(std::string destinationId, std::set<const link::ShareNode*> selected,
                                         std::string icon, std::optional<std::string> newFolderName) = 0;
    virtual QCoro::Task<> declineIncoming() = 0;
    // The folders an import can go into, in pre-order with their depth.
    virtual QCoro::Task<std::vector<FolderNode>> folders() = 0;

    // Receiving by QR code.
    virtual QCoro::Task<std::optional<QrReceiveAddress>> startQrReceive() = 0;
    virtual QCoro::Task<> stopQrReceive() = 0;
    // Whether the Bluetooth radio is on, for the QR screen's advice when no network is.
    virtual QCoro::Task<bool> bluetoothOn() = 0;

    // Share files.
    virtual QCoro::Task<std::optional<Bytes>> sealShareFile(std::vector<std::string> nodeIds,
                                                            crypto::PasswordSecret password) = 0;
    // The file is shared, not copied (see ShareFile::open): every attempt opens the one
    // buffer, which a wrong password leaves as it was.
    virtual QCoro::Task<bool> openShareFile(std::shared_ptr<Bytes> file, crypto::PasswordSecret password) = 0;

    // What the holder leaves to the rest of the program.
    struct Extras {
        // Opens share files (their key derivation runs off the event loop).
        std::shared_ptr<crypto::CryptoBackend> backend;
        // Seals items into a share file; nothing when none could be read.
        std::function<QCoro::Task<std::optional<Bytes>>(std::vector<std::string>, crypto::PasswordSecret)> seal;
        // Whether the Bluetooth radio is on; unset reads as off.
        std::function<QCoro::Task<bool>()> bluetoothOn;
    };
    // The flow over the program's holder, whose folders come from `tree`. It keeps
    // both alive.
    static std::shared_ptr<SharingFlow> forController(std::shared_ptr<SharingController> controller,
                                                      std::shared_ptr<VaultTree> tree, Extras extras);

signals:
    // After every change of the state; `previous` is the state before it.
    void changed(const ostrel::SharingState& previous);
};

}  // namespace ostrel
