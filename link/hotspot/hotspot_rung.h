#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "crypto/primitives/secure_bytes.h"
#include "link/rendezvous/connect_ladder.h"

namespace ostrel::link {

// Reaches a device through a Wi-Fi hotspot that one of the two raises: this device
// announces itself on the proximity beacon, waits for a beacon that carries a hotspot's
// credentials, joins that hotspot and dials the pairing rendezvous over it.
class HotspotRung final : public LadderRung {
public:
    struct Credentials {
        std::string ssid;
        crypto::SecureBytes passphrase;
    };

    // The short-range proximity beacon: this device's announcement and what others send.
    class Proximity {
    public:
        virtual ~Proximity() = default;
        // Calls back for every beacon seen that carries credentials, until stop.
        virtual void watch(std::function<void(Credentials)> onCredentials) = 0;
        // Announces this device: its fingerprint and whether it can host, no credentials.
        virtual QCoro::Task<void> advertise(std::string fingerprint, bool canHost) = 0;
        virtual QCoro::Task<void> stop() = 0;
    };

    // The platform's hotspot service.
    class Hotspot {
    public:
        virtual ~Hotspot() = default;
        virtual QCoro::Task<bool> canHost() = 0;
        // True once joined.
        virtual QCoro::Task<bool> join(Credentials credentials) = 0;
        // Leaves or drops whatever hotspot it holds.
        virtual QCoro::Task<void> stop() = 0;
    };

    struct Limits {
        std::chrono::milliseconds beacon{25'000};
        std::chrono::milliseconds settle{2'000};
        std::chrono::milliseconds dial{LanDialRung::kHotspotLimit};
    };

    HotspotRung(std::string fingerprint, std::function<std::unique_ptr<Proximity>()> makeProximity,
                std::function<std::unique_ptr<Hotspot>()> makeHotspot, RendezvousMaker makeRendezvous,
                Limits limits, Delay delay = realDelay());
    ConnectVia via() const override { return ConnectVia::hotspot; }
    QCoro::Task<std::optional<RungLink>> run(LadderDisposal disposal) override;

private:
    std::string m_fingerprint;
    std::function<std::unique_ptr<Proximity>()> m_makeProximity;
    std::function<std::unique_ptr<Hotspot>()> m_makeHotspot;
    RendezvousMaker m_makeRendezvous;
    Limits m_limits;
    Delay m_delay;
};

}  // namespace ostrel::link
