/*
 * Raises a hotspot with a fresh passphrase and announces it to nearby devices, for an adding
 * device that has no local network. `start` checks that a beacon is allowed and needed, brings up
 * the hotspot and then advertises its credentials; `stop` takes both down in reverse. The waits in
 * `start` can outlast the object or its use, so it rechecks the shared `m_alive` flag and, once
 * the hotspot is up, `m_disposed`.
 */
#include "application/features/pairing/controller/pairing_host_beacon.h"

#include "application/features/pairing/controller/pairing_steps.h"
#include "crypto/primitives/crypto_backend.h"

namespace ostrel {

using pairing_steps::quietly;
using pairing_steps::RunEnded;

namespace {

// The pairing hotspot's fixed network name; its passphrase is drawn for every hotspot.
constexpr const char* kHotspotName = "Ostrel";
constexpr std::size_t kPassphraseCharacters = 20;

}  // namespace

link::HotspotCredentials freshPairingHotspotCredentials(crypto::CryptoBackend& backend) {
    // Printable, unambiguous letters and digits; 20 of them carry about 110 bits.
    static const char alphabet[] = "abcdefghjkmnpqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    // Leaves out the string's closing zero: 55 characters remain.
    constexpr std::size_t alphabetSize = sizeof alphabet - 1;
    crypto::SecureBytes passphrase = crypto::SecureBytes::zeros(kPassphraseCharacters);
    std::size_t filled = 0;
    while (filled < kPassphraseCharacters) {
        // With 55 letters, bytes from 220 up are rejected, since 256 % 55 is 36; the 220 values
        // left give each letter exactly four. For example, 57 becomes index 2, "c". About 27 of 32
        // bytes pass, so one draw is usually enough, and the outer loop draws again if not.
        const Bytes random = backend.randomBytes(32);
        for (const std::uint8_t b : random) {
            // Rejection keeps every letter equally likely.
            if (b >= 256 - 256 % alphabetSize) continue;
            passphrase.mutableData()[filled++] = static_cast<std::uint8_t>(alphabet[b % alphabetSize]);
            // Stops at the last place, so the rest of the draw is not written past the buffer.
            if (filled == kPassphraseCharacters) break;
        }
    }
    return link::HotspotCredentials{kHotspotName, std::move(passphrase)};
}

QCoro::Task<void> PairingHostBeacon::start() {
    if (m_hotspot || m_proximity || m_starting || m_disposed) co_return;
    // A beacon only ever leads a new device to this one's vault.
    if (!m_services.masterSessionOpen()) co_return;
    // A local address means there is a LAN, and the hotspot is not needed.
    if (!m_services.localHosts().empty()) co_return;
    // Set before the first wait, so a second call meanwhile returns at the top.
    m_starting = true;
    const std::shared_ptr<bool> alive = m_alive;
    try {
        std::unique_ptr<PairingHotspot> hotspot = m_services.hotspot();
        if (!hotspot) throw RunEnded();
        QCoro::Task<bool> asking = hotspot->canHost();
        const bool canHost = co_await std::move(asking);
        if (!*alive) co_return;
        if (!canHost) throw RunEnded();
        PairingHotspot* raising = hotspot.get();
        QCoro::Task<link::HotspotCredentials> hosting =
            raising->host(freshPairingHotspotCredentials(m_services.backend()));
        // The credentials that `host` reports are the ones announced, not those asked for.
        link::HotspotCredentials inUse = co_await std::move(hosting);
        if (!*alive) co_return;
        m_hotspot = std::move(hotspot);
        // Until the line above, `stop` could not find this hotspot, so a disposal during the
        // raising is caught up on here.
        if (m_disposed) {
            m_starting = false;
            QCoro::Task<void> stopping = stop();
            co_await std::move(stopping);
            co_return;
        }
        QCoro::Task<std::shared_ptr<const link::DeviceIdentity>> getting = m_services.identity();
        std::shared_ptr<const link::DeviceIdentity> identity = co_await std::move(getting);
        if (!*alive) co_return;
        m_proximity = m_services.hostProximity();
        if (m_proximity) {
            QCoro::Task<void> advertising = m_proximity->advertise(identity->fingerprint(), std::move(inUse));
            co_await std::move(advertising);
        }
    } catch (const RunEnded&) {
        // This device cannot host a hotspot: there is no beacon to raise.
    } catch (...) {
        qWarning("OSTREL-PAIR the host beacon did not come up");
    }
    if (*alive) m_starting = false;
}

QCoro::Task<void> PairingHostBeacon::stop() {
    // Taken out of the members before waiting: a second `stop` finds nothing to do, and both
    // objects live until their own stop has finished. The announcement ends first, so it does not
    // outlast the network it leads to.
    std::unique_ptr<HostProximity> proximity = std::move(m_proximity);
    std::unique_ptr<PairingHotspot> hotspot = std::move(m_hotspot);
    if (proximity) {
        QCoro::Task<void> stopping = quietly(proximity->stop());
        co_await std::move(stopping);
    }
    if (hotspot) {
        QCoro::Task<void> stopping = quietly(hotspot->stop());
        co_await std::move(stopping);
    }
}

}  // namespace ostrel
