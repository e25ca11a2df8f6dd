/*
 * Adapts the sharing controller, the vault tree and a few optional callbacks to the one interface
 * the sharing sheets call. Nearly every operation is handed on to a part of the controller, and
 * the state is read from it directly, so no second copy can drift from it. Opening a share file is
 * the one flow with steps of its own: decrypt first, then offer the contents for review.
 */
#include "application/features/sharing/view/sharing_flow.h"

#include "application/features/sharing/controller/sharing.h"
#include "application/features/vault/controller/vault_tree.h"
#include "crypto/primitives/crypto_errors.h"
#include "link/share/share_file.h"

namespace ostrel {

namespace {

// The sheets' window on the program's sharing holder: its state and operations as they
// are, the folders from the vault tree, and share files opened here.
class ControllerFlow final : public SharingFlow {
public:
    ControllerFlow(std::shared_ptr<SharingController> controller, std::shared_ptr<VaultTree> tree, Extras extras)
        : m_controller(std::move(controller)), m_tree(std::move(tree)), m_extras(std::move(extras)) {
        // Signal to signal: the previous state travels on unchanged, and since this object is the
        // receiver, Qt drops the link when it is destroyed.
        connect(m_controller.get(), &SharingController::changed, this, &SharingFlow::changed);
    }

    const SharingState& state() const override { return m_controller->state(); }
    QCoro::Task<> refreshDiscovery() override { return m_controller->discovery().refreshDiscovery(); }
    QCoro::Task<> stop() override { return m_controller->stop(); }
    // Not a coroutine itself: it moves the arguments on and returns the session's own task, so
    // completion and exceptions reach the caller directly. The other one-line operations work the
    // same way.
    QCoro::Task<> connectTo(FoundDevice device, std::vector<std::string> nodeIds) override {
        return m_controller->session().connectTo(std::move(device), std::move(nodeIds));
    }
    QCoro::Task<> confirmDigits(bool match) override { return m_controller->session().confirmDigits(match); }
    QCoro::Task<> acceptIncomingConnection() override { return m_controller->inbox().acceptIncomingConnection(); }
    QCoro::Task<> declineIncomingConnection() override { return m_controller->inbox().declineIncomingConnection(); }
    QCoro::Task<> acceptIncoming(std::string destinationId, std::set<const link::ShareNode*> selected, std::string icon,
                                 std::optional<std::string> newFolderName) override {
        return m_controller->review().acceptIncoming(std::move(destinationId), std::move(selected), std::move(icon),
                                            std::move(newFolderName));
    }
    QCoro::Task<> declineIncoming() override { return m_controller->review().declineIncoming(); }
    QCoro::Task<std::vector<FolderNode>> folders() override { return m_tree->selection().folderTree(); }
    QCoro::Task<std::optional<QrReceiveAddress>> startQrReceive() override { return m_controller->qrReceive().startQrReceive(); }
    QCoro::Task<> stopQrReceive() override { return m_controller->qrReceive().stopQrReceive(); }
    QCoro::Task<bool> bluetoothOn() override {
        // An empty std::function throws when called, so an unset callback is answered here, as
        // off.
        if (!m_extras.bluetoothOn) co_return false;
        QCoro::Task<bool> asking = m_extras.bluetoothOn();
        co_return co_await std::move(asking);
    }
    QCoro::Task<std::optional<Bytes>> sealShareFile(std::vector<std::string> nodeIds,
                                                    crypto::PasswordSecret password) override {
        // Without a sealer the answer is the same empty result as when no item could be read, so
        // callers can't tell the two apart.
        if (!m_extras.seal) co_return std::nullopt;
        QCoro::Task<std::optional<Bytes>> sealing = m_extras.seal(std::move(nodeIds), std::move(password));
        co_return co_await std::move(sealing);
    }
    // Opens the file and offers what it holds for review; a wrong password, or a damaged
    // file, is false. Any other failure goes to the caller.
    QCoro::Task<bool> openShareFile(std::shared_ptr<Bytes> file, crypto::PasswordSecret password) override {
        // Held in the coroutine's frame, along with the backend, so both outlive the suspension
        // below even if this object goes meanwhile; after the await no member is touched.
        std::shared_ptr<SharingController> controller = m_controller;
        std::shared_ptr<crypto::CryptoBackend> backend = m_extras.backend;
        if (!backend) co_return false;
        link::ShareFileContents contents;
        try {
            QCoro::Task<link::ShareFileContents> opening =
                link::ShareFile::open(backend, std::move(file), std::move(password));
            contents = co_await std::move(opening);
        } catch (const crypto::DecryptionFailure&) {
            // Nothing has been offered at this point, so a failed attempt leaves the review as it
            // was.
            co_return false;
        }
        // Outside the try, so that a failure while offering the payload isn't reported as a wrong
        // password.
        controller->review().offerReceivedPayload(std::move(contents.payload), std::move(contents.attachments));
        co_return true;
    }

private:
    std::shared_ptr<SharingController> m_controller;
    std::shared_ptr<VaultTree> m_tree;
    Extras m_extras;
};

}  // namespace

std::shared_ptr<SharingFlow> SharingFlow::forController(std::shared_ptr<SharingController> controller,
                                                        std::shared_ptr<VaultTree> tree, Extras extras) {
    return std::make_shared<ControllerFlow>(std::move(controller), std::move(tree), std::move(extras));
}

}  // namespace ostrel
