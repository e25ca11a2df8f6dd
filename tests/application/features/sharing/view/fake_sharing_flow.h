/*
 * Stands in for the sharing flow behind real widgets: a test pushes states in, and the calls the
 * widgets make come out as counters and recorded arguments. Every state goes through set(), which
 * swaps it first and then announces it. The two declines go back to the initial state by
 * themselves; other reactions come from the onConnect and onImport hooks or from the test calling
 * change(). Answers such as the folder list or the QR address are read from public fields, so a
 * test fills them before the widget asks.
 */
#pragma once

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "application/features/sharing/view/sharing_flow.h"

namespace ostrel::test {

// A sharing flow whose state the test sets stage by stage, and which notes every call.
// Each operation may be given what it does; by default it only notes the call.
class FakeSharingFlow : public SharingFlow {
public:
    struct Import {
        std::string destinationId;
        // Borrowed pointers to nodes of the offered payload: they may be read only while something
        // still holds that payload.
        std::set<const link::ShareNode*> selected;
        std::string icon;
        std::optional<std::string> newFolderName;
    };

    const SharingState& state() const override { return m_state; }
    void set(SharingState next) {
        // The signal carries the old state while state() already returns the new one, so a
        // listener can compare the two.
        SharingState previous = std::exchange(m_state, std::move(next));
        emit changed(previous);
    }
    void change(SharingState::Changes changes) { set(m_state.copyWith(std::move(changes))); }

    QCoro::Task<> refreshDiscovery() override {
        ++refreshes;
        co_return;
    }
    QCoro::Task<> stop() override {
        ++stops;
        co_return;
    }
    QCoro::Task<> connectTo(FoundDevice device, std::vector<std::string> nodeIds) override {
        // Recorded before the hook runs, so the call is visible even while onConnect is still
        // suspended.
        connects.push_back({device, nodeIds});
        if (onConnect) {
            QCoro::Task<> running = onConnect();
            co_await std::move(running);
        }
    }
    QCoro::Task<> confirmDigits(bool match) override {
        answers.push_back(match);
        co_return;
    }
    QCoro::Task<> acceptIncomingConnection() override {
        ++acceptedConnections;
        co_return;
    }
    QCoro::Task<> declineIncomingConnection() override {
        ++declinedConnections;
        set(SharingState::initial());
        co_return;
    }
    QCoro::Task<> acceptIncoming(std::string destinationId, std::set<const link::ShareNode*> selected, std::string icon,
                                 std::optional<std::string> newFolderName) override {
        imports.push_back({destinationId, selected, icon, newFolderName});
        // Runs before the task finishes, so a state set by the hook is in place when the caller's
        // await resumes.
        if (onImport) onImport();
        co_return;
    }
    QCoro::Task<> declineIncoming() override {
        ++declinedPayloads;
        set(SharingState::initial());
        co_return;
    }
    QCoro::Task<std::vector<FolderNode>> folders() override { co_return std::vector<FolderNode>(folderList); }
    QCoro::Task<std::optional<QrReceiveAddress>> startQrReceive() override {
        ++qrStarts;
        co_return std::optional<QrReceiveAddress>(address);
    }
    QCoro::Task<> stopQrReceive() override {
        ++qrStops;
        co_return;
    }
    QCoro::Task<bool> bluetoothOn() override { co_return bool(radioOn); }
    QCoro::Task<std::optional<Bytes>> sealShareFile(std::vector<std::string>, crypto::PasswordSecret) override {
        co_return std::nullopt;
    }
    QCoro::Task<bool> openShareFile(std::shared_ptr<Bytes>, crypto::PasswordSecret) override { co_return false; }

    int refreshes = 0;
    int stops = 0;
    std::vector<std::pair<FoundDevice, std::vector<std::string>>> connects;
    std::function<QCoro::Task<>()> onConnect;
    std::vector<bool> answers;
    int acceptedConnections = 0;
    int declinedConnections = 0;
    std::vector<Import> imports;
    std::function<void()> onImport;
    int declinedPayloads = 0;
    std::vector<FolderNode> folderList;
    // Empty by default, which makes startQrReceive() answer that there is no listener.
    std::optional<QrReceiveAddress> address;
    bool radioOn = false;
    int qrStarts = 0;
    int qrStops = 0;

private:
    SharingState m_state;
};

}  // namespace ostrel::test
