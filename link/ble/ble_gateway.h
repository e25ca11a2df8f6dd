#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "link/ble/ble_platform.h"
#include "link/ble/ble_scanner.h"
#include "link/rendezvous/delay.h"
#include "link/rendezvous/purpose_gateway.h"

namespace ostrel::link {

class BleAdvertiser;
class BlePeripheralChannel;
class ForwardedChannel;

// The purpose and account tag of a link's first message, or nothing when the message
// is not a readable "ostrel-purpose".
std::optional<std::pair<std::string, std::optional<std::string>>> readPurposeMessage(const WireMessage& message);

// How long the gateway waits: for its advertiser to start, for an accepted link's
// purpose, for a handler to claim a held link, for the acknowledgement of a dial.
struct BleGatewayLimits {
    std::chrono::milliseconds advertiserStart{5'000};
    std::chrono::milliseconds purpose{12'000};
    std::chrono::milliseconds hold{10'000};
    std::chrono::milliseconds ready{15'000};
};

// The one owner of the Bluetooth LE radio: an advertiser that accepts links (where the
// platform can) and a scanner that dials them, every link tagged with its purpose
// ("sync", "pair", "share") in a first message and handed to that purpose's handler. A
// link that arrives before its handler is held for a while. The radio follows the
// adapter's power; with no adapter it simply never comes up.
class BleGateway final : public PurposeGateway {
    Q_OBJECT
public:
    using TaggedHandler = std::function<void(std::unique_ptr<MessageChannel>, std::optional<std::string> accountTag)>;

    static constexpr const char* kPurposeType = "ostrel-purpose";
    static constexpr const char* kReadyType = "ostrel-ready";
    using Limits = BleGatewayLimits;

    BleGateway(BleCentralManager& central, BlePeripheralManager& peripheral, Delay delay = realDelay(),
               Limits limits = {}, QObject* parent = nullptr);
    ~BleGateway() override;

    // Brings the radio up and follows the adapter's power; harmless when started. Never
    // fails.
    QCoro::Task<void> start() override;
    // Takes the radio down and drops held links; handlers stay registered.
    QCoro::Task<void> stop();
    // Takes the radio down and up again, unless stopped, dialling or restarting.
    QCoro::Task<void> restart();
    // Restarts the radio when it should run, the scanner is down and the adapter is on.
    QCoro::Task<void> ensureRadioLive();
    bool isRadioLive() const;

    // One handler per purpose; it receives any links held for the purpose at once.
    void handle(const std::string& purpose, TaggedHandler handler);
    // Held links stay held.
    void unhandle(const std::string& purpose);
    // A link to the device for the purpose, whose incoming stream starts after the
    // peer's acknowledgement; nothing when not scanning, while another dial runs, or
    // when the dial fails.
    QCoro::Task<std::unique_ptr<MessageChannel>> connect(BleDiscovery device, std::string purpose,
                                                         std::optional<std::string> accountTag = std::nullopt);
    const std::vector<BleDiscovery>& lastPeers() const { return m_lastPeers; }

    // The presences' view of the same gateway.
    void registerHandler(const std::string& purpose, Handler handler) override;
    void removeHandler(const std::string& purpose) override { unhandle(purpose); }
    bool hasAdvertiser() const override { return m_advertiser != nullptr; }
    QCoro::Task<std::unique_ptr<MessageChannel>> dial(GatewayDevice device, std::string purpose) override;

signals:
    void peers(const std::vector<ostrel::link::BleDiscovery>& devices);

private:
    struct Held {
        int id = 0;
        std::unique_ptr<ForwardedChannel> channel;
        std::optional<std::string> accountTag;
    };

    QCoro::Task<void> startRadio();
    QCoro::Task<void> stopRadio();
    void onPower(BleAdapterState state);
    void accept(BlePeripheralChannel* link);
    QCoro::Task<void> acceptLink(std::unique_ptr<ForwardedChannel> link);
    void hold(const std::string& purpose, std::unique_ptr<ForwardedChannel> link, std::optional<std::string> tag);
    void handOver(const TaggedHandler& handler, std::unique_ptr<ForwardedChannel> link, std::optional<std::string> tag,
                  bool waitForReady);
    void finishDial();

    BleCentralManager& m_central;
    BlePeripheralManager& m_peripheral;
    Delay m_delay;
    Limits m_limits;
    std::map<std::string, TaggedHandler> m_handlers;
    std::map<std::string, std::vector<Held>> m_held;
    int m_nextHeld = 1;
    std::unique_ptr<BleAdvertiser> m_advertiser;
    std::unique_ptr<BleScanner> m_scanner;
    QMetaObject::Connection m_connections;
    QMetaObject::Connection m_peers;
    QMetaObject::Connection m_power;
    std::vector<BleDiscovery> m_lastPeers;
    bool m_started = false;
    bool m_dialling = false;
    bool m_restarting = false;
};

}  // namespace ostrel::link
