#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QString>
#include <QWidget>

#ifndef Q_MOC_RUN
#include <QCoro/QCoroTask>
#endif

#include "application/data/history/history_event.h"
#include "application/core/clock.h"
#include "application/core/timers.h"
#include "application/features/devices/controller/device_removal.h"
#include "application/features/sync/controller/sync_status_holders.h"
#include "link/peer.h"

class QLabel;
class QStackedWidget;
class QVBoxLayout;

namespace ostrel {

class Clock;
class DeviceCard;
struct DeviceCardLook;

// "Linked devices": the paired devices of this account with their live link, Connect or
// Sync now for each, the progress of file transfers, and removing a device from the
// account (behind the removal password when one is set).
class DevicesScreen final : public QWidget {
    Q_OBJECT
public:
    static inline const QString kTitle = QStringLiteral("Linked devices");
    static inline const QString kHistory = QStringLiteral("Connection history");
    static inline const QString kAdd = QStringLiteral("Add a device");
    static inline const QString kNoDevices = QStringLiteral(
        "No other devices are linked to this account.\n\nTo add one, open Ostrel on the other device and choose to "
        "join an existing account \u2014 this device will prompt you. Or tap + to pair by QR code.");
    static inline const QString kNotConnected = QStringLiteral("Not connected");
    static inline const QString kConnect = QStringLiteral("Connect");
    static inline const QString kConnecting = QStringLiteral("Connecting\u2026");
    static inline const QString kSyncNow = QStringLiteral("Sync now");
    static inline const QString kInSync = QStringLiteral("In sync");
    static inline const QString kRemove = QStringLiteral("Remove");
    // Under the name of a device whose name another linked device has too (any device of
    // the account can give its own key any name), followed by its fingerprint.
    static inline const QString kSameNamePrefix = QStringLiteral("Another linked device has this name. Fingerprint ");
    static inline const QString kTransferring = QStringLiteral("Transferring files");
    static inline const QString kLooking =
        QStringLiteral("Looking for this device over Wi-Fi, a direct hotspot and Bluetooth\u2026");
    static inline const QString kConnectHint = QStringLiteral(
        "Connect looks for the device over Wi-Fi, a direct hotspot, and Bluetooth, and links automatically when it's "
        "reachable.");
    static constexpr auto kConnectLimit = std::chrono::seconds(20);

    enum class Page { Loading, Empty, List };

    struct Inputs {
        // Reconciles the directory with the paired devices (failures ignored) and lists them.
        std::function<QCoro::Task<std::vector<link::Peer>>()> loadPeers;
        std::shared_ptr<PeerLinkStatuses> links;
        std::shared_ptr<MediaSyncStatus> media;
        std::function<QCoro::Task<std::vector<HistoryEvent>>()> readHistory;
        std::shared_ptr<Clock> clock;
        std::shared_ptr<Timers> timers;
        std::function<QCoro::Task<void>()> syncNow;
        std::function<void(QWidget* anchor)> openHistory;
        // Completes when the add-device flow closes.
        std::function<QCoro::Task<void>(QWidget* anchor)> addDevice;
        // The removal flow's steps; the screen adds its own confirm, prompt, snack bar and
        // busy state where they are empty.
        DeviceRemoval::Steps removal;
    };

    explicit DevicesScreen(Inputs inputs, QWidget* parent = nullptr);
    ~DevicesScreen() override;

    Page page() const;
    // Reads the peers again; completes when the list shows them.
    QCoro::Task<void> reload();
    // The card texts in order: title and subtitle.
    std::vector<std::pair<QString, QString>> cards() const;
    QCoro::Task<void> connectTo(link::Peer peer);
    QCoro::Task<void> removeDevice(link::Peer peer);
    bool isRemoving() const { return m_removing; }
    const std::optional<std::string>& connecting() const { return m_connecting; }

    // The card of the device with that fingerprint, if it is listed.
    DeviceCard* card(const std::string& fingerprint) const;

    // The subtitle of a card, from its link record (none: not linked) and the latest
    // synced time.
    static QString subtitleOf(const std::optional<PeerLinkStatus>& link, bool mediaActive,
                              std::optional<std::int64_t> lastSyncedMs, std::int64_t nowMs);

private:
    // Brings the cards in line with the devices, their links and the transfers: a card
    // whose look changed is updated in place, never made anew.
    void rebuild();
    DeviceCardLook lookOf(const link::Peer& peer) const;
    const link::Peer* peerWith(const std::string& fingerprint) const;
    void onLinks();
    // Reloads for new link maps one at a time: maps that arrive meanwhile cause one more.
    QCoro::Task<void> reloadForLinks();

    Inputs m_in;
    QStackedWidget* m_stack = nullptr;
    QVBoxLayout* m_list = nullptr;
    std::optional<std::vector<link::Peer>> m_peers;
    std::map<std::string, std::int64_t> m_lastSynced;
    std::vector<std::pair<QString, QString>> m_cards;
    std::map<std::string, DeviceCard*> m_cardsByPrint;
    bool m_removing = false;
    bool m_linkReloading = false;
    bool m_linkReloadAgain = false;
    std::optional<std::string> m_connecting;
    std::unique_ptr<Timer> m_connectTimer;
    std::unique_ptr<DeviceRemoval> m_removal;
};

}  // namespace ostrel
