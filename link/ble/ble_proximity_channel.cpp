/*
 * Announces a beacon over Bluetooth LE, scans for others, and passes credentials between devices
 * as a sealed GATT value. Advertising starts the scan and serves the value. A sighting is emitted
 * at once; one that offers credentials also leads to a connect, read and decrypt, after which the
 * fuller beacon is emitted. The scan use is given up during that read, and flags record whether
 * one is still owed back. The read can outlast the object, so it checks a QPointer after each
 * wait. Once stopped, the channel does not advertise again.
 */
#include "link/ble/ble_proximity_channel.h"

#include <algorithm>

#include <QPointer>

#include "common/current_failure.h"
#include "link/ble/ble_ids.h"
#include "link/ble/ble_radio.h"
#include "link/link_log.h"

namespace ostrel::link {

namespace {

// Both labels must be the same on the two devices: a different key label derives another key, and
// different associated data makes decryption fail.
constexpr std::string_view kKeyInfo = "ostrel.proximity.credentials.v1";
constexpr std::string_view kSealedData = "ostrel-proximity-credentials";

Bytes sealedData() { return toBytes(kSealedData); }

// The step is called inside the try, so a failure to begin is swallowed like a later one. It is
// held by value because the destructor drops the returned task while it may still be running.
template <typename F>
QCoro::Task<void> quietly(F step) {
    try {
        auto task = step();
        co_await task;
    } catch (const std::exception&) {
        // Taking radio steps back: one that fails leaves nothing to undo.
    }
}

}  // namespace

crypto::SecureBytes proximityCredentialsKey(ByteView accountBytes, crypto::CryptoBackend& backend) {
    return backend.hkdf(toBytes(kKeyInfo), accountBytes, {});
}

BleProximityChannel::BleProximityChannel(BleCentralManager& central, BlePeripheralManager& peripheral,
                                         crypto::CryptoBackend& backend, crypto::SecureBytes credentialsKey,
                                         Delay delay, QObject* parent)
    : QObject(parent),
      m_central(central),
      m_peripheral(peripheral),
      m_backend(backend),
      m_key(std::move(credentialsKey)),
      m_delay(std::move(delay)) {}

// A resume still waiting has already been counted by the central, so it owes a stop just as a
// running scan does. The device id is copied into the disconnect, which goes on after the members
// are gone.
BleProximityChannel::~BleProximityChannel() {
    QObject::disconnect(m_discoveries);
    QObject::disconnect(m_reads);
    if (m_discovering || m_resuming) m_central.stopDiscovery();
    if (m_reaching) quietly([&central = m_central, device = *m_reaching] { return central.disconnectFrom(device); });
    m_key.destroy();
}

QCoro::Task<void> BleProximityChannel::advertise(const ProximityBeacon& beacon) {
    if (m_finished) co_return;
    const QPointer<BleProximityChannel> self(this);
    if (!m_scanning && m_central.state() == BleAdapterState::poweredOn) {
        // Set before the wait, so an overlapping call neither connects the signal twice nor takes
        // a second discovery use.
        m_scanning = true;
        m_discoveries = connect(&m_central, &BleCentralManager::advertisementSeen, this, &BleProximityChannel::onSeen);
        auto starting = m_central.startDiscovery();
        co_await starting;
        if (!self) co_return;
        m_discovering = true;
    }
    if (beacon.credentials) {
        // Sealed under the account's key: a stranger reading the service learns nothing.
        const Bytes plain = beacon.toBytes();
        // Sealed anew for each beacon that carries credentials, while the service is added only
        // once. The value is kept here for onRead and also given to platforms that answer reads
        // themselves.
        m_served = m_backend.aeadEncrypt(plain, m_key, sealedData());
        m_peripheral.setReadValue(BleIds::credentialsCharacteristic, *m_served);
        if (!m_serving && m_peripheral.state() == BleAdapterState::poweredOn) {
            try {
                auto adding = m_peripheral.addService(
                    {BleIds::credentialsService, {{BleIds::credentialsCharacteristic, BleLocalCharacteristic::read}}});
                co_await adding;
                if (!self) co_return;
                m_reads = connect(&m_peripheral, &BlePeripheralManager::readRequested, this, &BleProximityChannel::onRead);
                m_serving = true;
            } catch (const std::exception&) {
                // Not fatal: the beacon is still advertised below.
                qCWarning(lcBle, "serving the credentials over Bluetooth failed: %s",
                          currentFailure().c_str());
            }
        }
    }
    if (m_peripheral.state() == BleAdapterState::poweredOn) {
        try {
            // A new beacon replaces the running advertisement, which is stopped first.
            if (m_advertising) {
                auto stopping = m_peripheral.stopAdvertising();
                co_await stopping;
            }
            auto starting = m_peripheral.startAdvertising(proximityAdvertisement(beacon));
            co_await starting;
            if (self) m_advertising = true;
        } catch (const std::exception&) {
            qCWarning(lcBle, "advertising over Bluetooth failed: %s", currentFailure().c_str());
        }
    }
}

void BleProximityChannel::onSeen(const BleAdvertisementEvent& event) {
    const auto beacon = proximityBeaconOf(event);
    if (!beacon || m_finished) return;
    emit beaconSeen(*beacon);
    // Fingerprints already read are skipped, so repeated sightings do not connect again until stop
    // clears the set.
    if (beacon->credentialsOverGatt && !m_read.count(beacon->fingerprint)) {
        readCredentials(event.deviceId, beacon->fingerprint);
    }
}

void BleProximityChannel::onRead(const BleReadRequest& request) {
    if (request.characteristic != BleIds::credentialsCharacteristic) return;
    Bytes answer;
    // A long value is read in parts, each request naming where to go on: with 100 bytes served,
    // offset 22 gets the last 78. An offset at or past the end, or nothing served, gets an empty
    // answer.
    if (m_served && request.offset < m_served->size()) {
        answer.assign(m_served->begin() + static_cast<std::ptrdiff_t>(request.offset), m_served->end());
    }
    try {
        m_peripheral.respondToRead(request.requestId, std::move(answer));
    } catch (const std::exception&) {
        qCWarning(lcBle, "answering a Bluetooth read failed: %s", currentFailure().c_str());
    }
}

QCoro::Task<void> BleProximityChannel::readCredentials(std::string deviceId, std::string fingerprint) {
    // One read runs at a time. A sighting that comes meanwhile is dropped, not queued; that
    // device's next advertisement can start its read.
    if (m_reading || m_inFlight.count(fingerprint)) co_return;
    m_reading = true;
    m_inFlight.insert(fingerprint);
    const QPointer<BleProximityChannel> self(this);
    BleCentralManager& central = m_central;
    const bool wasScanning = m_discovering;
    if (wasScanning) {
        // Cleared before the wait, so that stop or the destructor cannot give the same discovery
        // use back twice. Other consumers' uses keep the radio scanning.
        m_discovering = false;
        auto pausing = quietly([&] { return central.stopDiscovery(); });
        co_await pausing;
        if (!self) co_return;
    }
    std::optional<ProximityBeacon> beacon;
    // A wait below may end long after the channel went (a connect that hangs ends at its
    // limit): from then on the read touches neither the channel nor its radio, whose
    // owner may have let it go too; the channel ends the connection as it goes.
    m_reaching = deviceId;
    try {
        auto connecting = withinLimit<void>(central.connectTo(deviceId), kConnectLimit, m_delay, "connecting");
        co_await connecting;
        if (!self) co_return;
        auto discovering = withinLimit<std::vector<BleRemoteService>>(central.discoverServices(deviceId),
                                                                      kDiscoverLimit, m_delay, "service discovery");
        const auto services = co_await discovering;
        if (!self) co_return;
        const auto service = std::find_if(services.begin(), services.end(), [](const BleRemoteService& s) {
            return s.uuid == BleIds::credentialsService;
        });
        // The characteristic is checked as well as the service, so a peer lacking either fails
        // here before any read is sent.
        if (service == services.end() ||
            std::find(service->characteristics.begin(), service->characteristics.end(),
                      BleIds::credentialsCharacteristic) == service->characteristics.end()) {
            throw BleStateError("peer serves no credentials");
        }
        auto reading = central.read(deviceId, BleIds::credentialsService, BleIds::credentialsCharacteristic);
        const Bytes sealed = co_await reading;
        if (!self) co_return;
        // Only a device of this account can have sealed them; anything else is refused.
        Bytes plain = m_backend.aeadDecrypt(sealed, m_key, sealedData());
        try {
            beacon = ProximityBeacon::fromBytes(plain);
        } catch (...) {
            // The plain bytes hold the credentials, so they are overwritten whether or not they
            // parse.
            std::fill(plain.begin(), plain.end(), 0);
            throw;
        }
        std::fill(plain.begin(), plain.end(), 0);
        // Decryption shows that the sealer had the account's key, not which device it was, so the
        // fingerprint must also match the one advertised.
        if (beacon->fingerprint != fingerprint || !beacon->credentials) throw BleStateError("credentials of another device");
    } catch (const std::exception&) {
        // The beacon may already be filled when the check above throws; without the reset it would
        // be recorded and emitted as a good one.
        beacon.reset();  // a later sighting tries again
    }
    if (!self) co_return;
    // Cleared before the disconnect below, so the destructor does not begin a second one.
    m_reaching.reset();
    auto leaving = quietly([&] { return central.disconnectFrom(deviceId); });
    co_await leaving;
    if (!self) co_return;
    if (beacon) {
        // Recorded only on success, which is what lets a failed device be tried again.
        m_read.insert(fingerprint);
        if (!m_finished) emit beaconSeen(*beacon);
    }
    // A receiver of beaconSeen may have destroyed the channel during the emit.
    if (!self) co_return;
    m_inFlight.erase(fingerprint);
    m_reading = false;
    if (wasScanning && m_scanning && !m_finished) {
        // While this is set the start is counted but m_discovering is still false, and the
        // destructor relies on it to know a stop is owed.
        m_resuming = true;
        auto resuming = quietly([&] { return central.startDiscovery(); });
        co_await resuming;
        if (!self) co_return;  // the channel stopped this start as it went
        m_resuming = false;
        if (m_scanning && !m_finished) {
            m_discovering = true;
        } else {
            // A stop that ran during the wait saw m_discovering false and left this use alone, so
            // it is given back here.
            central.stopDiscovery();
        }
    }
}

QCoro::Task<void> BleProximityChannel::stop() {
    // Set first, so a read still under way neither emits its beacon nor resumes the scan; it still
    // disconnects from its device. Each flag below is likewise cleared before its wait, so a
    // second stop does not repeat the step.
    m_finished = true;
    QObject::disconnect(m_discoveries);
    QObject::disconnect(m_reads);
    m_scanning = false;
    if (m_discovering) {
        m_discovering = false;
        auto stopping = quietly([this] { return m_central.stopDiscovery(); });
        co_await stopping;
    }
    if (m_advertising) {
        m_advertising = false;
        auto stopping = quietly([this] { return m_peripheral.stopAdvertising(); });
        co_await stopping;
    }
    if (m_serving) {
        m_serving = false;
        auto removing = quietly([this] { return m_peripheral.removeAllServices(); });
        co_await removing;
    }
    m_served.reset();
    m_read.clear();
    m_inFlight.clear();
}

}  // namespace ostrel::link
