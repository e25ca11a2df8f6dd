#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QObject>
#include <qcoro/qcorotask.h>

#include "common/completer.h"
#include "link/rendezvous/delay.h"
#include "link/rendezvous/purpose_gateway.h"
#include "link/rendezvous/rendezvous.h"
#include "link/transport/message_channel.h"

namespace ostrel::link {

// The ways of reaching the other device; the pairing flow maps them by name.
enum class ConnectVia { wifiDirect, wifi, hotspot, bluetooth };
// The progress of one way.
enum class ConnectStatus { trying, failed, connected };

const char* toString(ConnectVia via);

// Completed once when the ladder no longer needs its rungs (the climb's outcome is known,
// or the ladder is disposed).
using LadderDisposal = Completer<bool>;

// What a rung that came up gives the ladder.
struct RungLink {
    std::unique_ptr<MessageChannel> channel;
    // True when this device dialled the link, false when the peer dialled in.
    bool iConnected = false;
    // Releases what the rung holds (a rendezvous, a handler, a hotspot), not the channel.
    std::function<QCoro::Task<void>()> cleanUp;
};

// One way of connecting. run gives a link or nothing; it stops waiting, releases what it
// holds and gives nothing as soon as the disposal signal completes.
class LadderRung {
public:
    virtual ~LadderRung() = default;
    virtual ConnectVia via() const = 0;
    virtual QCoro::Task<std::optional<RungLink>> run(LadderDisposal disposal) = 0;
};

// Waits for whichever comes first of `work`, the disposal signal and the limit. True only
// when the work finished first. Nothing waits on either completer once it has returned.
QCoro::Task<bool> waitBounded(Completer<bool> work, LadderDisposal disposal, std::chrono::milliseconds limit,
                              const Delay& delay);

// Makes a new, unstarted rendezvous of the pairing service type.
using RendezvousMaker = std::function<std::unique_ptr<Rendezvous>()>;

// Reaches a device through a rendezvous: dials the first peer of each list it publishes
// (one dial per peer at a time) until a channel comes back, within the limit. The
// connections peers open to this rendezvous are not looked at. The link's clean-up
// stops the rendezvous.
class LanDialRung final : public LadderRung {
public:
    LanDialRung(RendezvousMaker maker, std::chrono::milliseconds limit, Delay delay = realDelay(),
                ConnectVia via = ConnectVia::wifi);
    ConnectVia via() const override { return m_via; }
    QCoro::Task<std::optional<RungLink>> run(LadderDisposal disposal) override;

    static constexpr std::chrono::milliseconds kWifiLimit{15'000};
    static constexpr std::chrono::milliseconds kHotspotLimit{12'000};

private:
    RendezvousMaker m_maker;
    std::chrono::milliseconds m_limit;
    Delay m_delay;
    ConnectVia m_via;
};

// The first link of a pairing: races its rungs (Wi-Fi, Bluetooth, hotspot), reports each
// rung's progress, hands back the first link that comes up and tears the others down.
class ConnectLadder final : public QObject {
    Q_OBJECT
public:
    using Report = std::function<void(ConnectVia, ConnectStatus)>;

    struct Link {
        std::unique_ptr<MessageChannel> channel;
        bool iConnected = false;
    };

    // The rungs race in the given order (the system's is wifi, bluetooth, hotspot).
    explicit ConnectLadder(std::vector<std::unique_ptr<LadderRung>> rungs, QObject* parent = nullptr);
    ~ConnectLadder() override;

    // Reports (rung, trying) for every rung in order, then exactly one final status per
    // rung. Completes with the first link that came up, or nothing when every rung
    // failed. A ladder climbs once.
    QCoro::Task<std::optional<Link>> climb(Report report);
    // Ends a climb under way and runs the winner's clean-up; the winner's channel belongs
    // to the caller and stays open.
    QCoro::Task<void> dispose();

private:
    struct Climb;
    static QCoro::Task<void> runRung(std::shared_ptr<Climb> climb, std::shared_ptr<LadderRung> rung);

    std::vector<std::shared_ptr<LadderRung>> m_rungs;
    LadderDisposal m_disposal;
    std::function<QCoro::Task<void>()> m_winnerCleanUp;
};

}  // namespace ostrel::link
