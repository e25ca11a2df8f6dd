/*
 * Reaches a peer by way of a hotspot: it watches for credentials nearby, joins the network they
 * name and runs a LAN dial over it. Errors inside the attempt end as no link instead of being
 * thrown. Without a link the hotspot is stopped before returning; with one, stopping it becomes
 * part of the link's clean-up.
 */
#include "link/hotspot/hotspot_rung.h"

namespace ostrel::link {

HotspotRung::HotspotRung(std::string fingerprint, std::function<std::unique_ptr<Proximity>()> makeProximity,
                         std::function<std::unique_ptr<Hotspot>()> makeHotspot, RendezvousMaker makeRendezvous,
                         Limits limits, Delay delay)
    : m_fingerprint(std::move(fingerprint)),
      m_makeProximity(std::move(makeProximity)),
      m_makeHotspot(std::move(makeHotspot)),
      m_makeRendezvous(std::move(makeRendezvous)),
      m_limits(limits),
      m_delay(std::move(delay)) {}

namespace {

// Shared between run and the watch callback, so the callback can still be called after run has
// moved on.
struct Sighting {
    std::optional<HotspotRung::Credentials> credentials;
    Completer<bool> seen;
};

}  // namespace

QCoro::Task<std::optional<RungLink>> HotspotRung::run(LadderDisposal disposal) {
    std::shared_ptr<Proximity> proximity(m_makeProximity());
    std::shared_ptr<Hotspot> hotspot(m_makeHotspot());
    bool proximityStopped = false;
    std::optional<RungLink> dialled;
    try {
        // Listening starts before this device announces itself, so no answer is missed.
        auto sighting = std::make_shared<Sighting>();
        proximity->watch([sighting](Credentials credentials) {
            // Later sightings are ignored, so the credentials cannot change once the wait has been
            // completed.
            if (sighting->credentials) return;
            sighting->credentials = std::move(credentials);
            sighting->seen.complete(true);
        });
        auto asking = hotspot->canHost();
        const bool canHost = co_await asking;
        auto advertising = proximity->advertise(m_fingerprint, canHost);
        co_await advertising;
        auto waiting = waitBounded(sighting->seen, disposal, m_limits.beacon, m_delay);
        const bool seen = co_await waiting;
        auto stoppingProximity = proximity->stop();
        co_await stoppingProximity;
        proximityStopped = true;
        if (seen && sighting->credentials) {
            auto joining = hotspot->join(std::move(*sighting->credentials));
            if (co_await joining) {
                // The network needs a moment after joining; a disposal ends the pause.
                auto settling = waitBounded(Completer<bool>(), disposal, m_limits.settle, m_delay);
                co_await settling;
                // The pause also ends early on a disposal, so this check keeps a disposed run from
                // starting to dial.
                if (!disposal.isCompleted()) {
                    LanDialRung lan(m_makeRendezvous, m_limits.dial, m_delay, ConnectVia::hotspot);
                    auto running = lan.run(disposal);
                    dialled = co_await running;
                }
            }
        }
    } catch (const std::exception&) {
        dialled.reset();
    }
    // Reached when something above threw before the regular stop. It stands after the try because
    // co_await is not allowed in a catch block.
    if (!proximityStopped) {
        auto stopping = proximity->stop();
        co_await stopping;
    }
    if (!dialled) {
        auto stopping = hotspot->stop();
        co_await stopping;
        co_return std::nullopt;
    }
    auto lanCleanUp = std::move(dialled->cleanUp);
    // The LAN link runs over the hotspot, so its own clean-up goes first. The captured pointer
    // keeps the hotspot object alive until then.
    dialled->cleanUp = [lanCleanUp, hotspot]() -> QCoro::Task<void> {
        if (lanCleanUp) {
            auto cleaning = lanCleanUp();
            co_await cleaning;
        }
        auto stopping = hotspot->stop();
        co_await stopping;
    };
    co_return dialled;
}

}  // namespace ostrel::link
