/*
 * Runs both Bluetooth roles and gives each link to the handler of its purpose. While started, it
 * advertises and scans, and adapter power changes take the radio down or bring it back. A dialler
 * sends a purpose message first and waits for an acknowledgement. The accepting side reads that
 * message, finds the handler and acknowledges once the handler has the link, or holds the link for
 * a while if no handler is registered. Coroutines here outlive calls and even the gateway, so they
 * guard it with a QPointer and check it again after waiting.
 */
#include "link/ble/ble_gateway.h"

#include <nlohmann/json.hpp>

#include <QPointer>

#include "common/current_failure.h"
#include "link/ble/ble_advertiser.h"
#include "link/ble/ble_central_channel.h"
#include "link/ble/ble_peripheral_channel.h"
#include "link/ble/ble_radio.h"
#include "link/ble/forwarded_channel.h"
#include "link/link_log.h"
#include "link/json_fields.h"
#include "link/link_error.h"

namespace ostrel::link {

namespace {

// A purpose message is a handful of bytes; anything much larger is not one.
constexpr std::size_t kMaxPurposeBody = 1024;

// For purpose "sync" and tag "t1" the body is {"a":"t1","p":"sync"}; without a tag, "a" is left
// out, not sent as null.
WireMessage purposeMessage(const std::string& purpose, const std::optional<std::string>& tag) {
    nlohmann::json body{{"p", purpose}};
    if (tag) body["a"] = *tag;
    return {BleGateway::kPurposeType, toBytes(body.dump())};
}

QCoro::Task<void> closeQuietly(std::shared_ptr<MessageChannel> channel) {
    try {
        auto closing = channel->close();
        co_await closing;
    } catch (const std::exception&) {
        // Teardown: the channel may already be closed, and nothing is left to undo.
    }
}

void abortLink(std::unique_ptr<ForwardedChannel> link) {
    if (!link) return;
    // Removes the interceptor first, so that its callback no longer runs while the link closes.
    link->intercept(nullptr);
    // The shared pointer lives in the closing task, so the link exists until its close has
    // finished. deleteLater then frees it from the event loop, not in the middle of one of its own
    // signals.
    closeQuietly(std::shared_ptr<MessageChannel>(link.release(), [](MessageChannel* c) { c->deleteLater(); }));
}

}  // namespace

std::optional<std::pair<std::string, std::optional<std::string>>> readPurposeMessage(const WireMessage& message) {
    // The size is checked before parsing, so a large body costs no JSON work.
    if (message.type != BleGateway::kPurposeType || message.body.size() > kMaxPurposeBody) return std::nullopt;
    JsonTree body;
    try {
        body = json::parseObject(message.body);
    } catch (const FormatError&) {
        return std::nullopt;
    }
    const auto p = body.find("p");
    if (p == body.end() || !p->is_string()) return std::nullopt;
    std::optional<std::string> tag;
    // A missing tag is fine, but one that is not a string makes the whole message invalid.
    if (const auto a = body.find("a"); a != body.end()) {
        if (!a->is_string()) return std::nullopt;
        tag = a->get<std::string>();
    }
    return std::make_pair(p->get<std::string>(), tag);
}

BleGateway::BleGateway(BleCentralManager& central, BlePeripheralManager& peripheral, Delay delay, Limits limits,
                       QObject* parent)
    : PurposeGateway(parent), m_central(central), m_peripheral(peripheral), m_delay(std::move(delay)), m_limits(limits) {}

BleGateway::~BleGateway() {
    QObject::disconnect(m_power);
    QObject::disconnect(m_connections);
    QObject::disconnect(m_peers);
}

bool BleGateway::isRadioLive() const { return m_advertiser || m_scanner; }

QCoro::Task<void> BleGateway::start() {
    if (m_started) co_return;
    // Set before the first await, so that a second start meanwhile returns at once.
    m_started = true;
    const QPointer<BleGateway> self(this);
    auto starting = startRadio();
    co_await starting;
    // A stop followed by another start may have run during the wait and already connected m_power.
    // Connecting again would report each power change twice.
    if (!self || !m_started || m_power) co_return;
    m_power = QObject::connect(&m_central, &BleRole::stateChanged, this, &BleGateway::onPower);
}

void BleGateway::onPower(BleAdapterState state) {
    if (!m_started) return;
    if (state != BleAdapterState::poweredOn) {
        if (isRadioLive()) stopRadio();
    } else if (!m_scanner) {
        restart();
    }
}

// Brings up the advertiser, then the scanner, each allowed to fail without stopping the other. The
// new objects stay local until they work, so the members show only what is running.
QCoro::Task<void> BleGateway::startRadio() {
    const QPointer<BleGateway> self(this);
    auto asking = BluetoothPermission::request();
    co_await asking;

    auto advertiser = std::make_unique<BleAdvertiser>(m_peripheral, m_delay);
    try {
        auto advertising = withinLimit<void>(advertiser->start(), m_limits.advertiserStart, m_delay, "advertising");
        co_await advertising;
        if (!self) co_return;
        m_advertiser = std::move(advertiser);
        m_connections = QObject::connect(m_advertiser.get(), &BleAdvertiser::connection, this, &BleGateway::accept);
    } catch (const std::exception&) {
        // Where the platform cannot advertise, this device only dials.
        BleAdvertiser* failed = advertiser.release();
        // Not awaited, so a slow teardown here does not hold up the scanner.
        failed->dispose();
        failed->deleteLater();
    }
    if (!self) co_return;

    auto scanner = std::make_unique<BleScanner>(m_central, m_delay);
    bool scanning = false;
    try {
        auto starting = scanner->start();
        co_await starting;
        if (!self) co_return;
        scanning = m_started;  // stopped meanwhile: this scanner is not kept
    } catch (const std::exception&) {
        // No adapter, or it is off: the radio stays down until the power comes on.
    }
    if (scanning) {
        m_scanner = std::move(scanner);
        m_peers = QObject::connect(m_scanner.get(), &BleScanner::peers, this, [this](const auto& list) {
            // Kept before the signals go out, so a listener that looks at the stored list finds
            // the one it is being told about.
            m_lastPeers = list;
            emit peers(list);
            std::vector<GatewayDevice> devices;
            for (const auto& d : list) devices.push_back({d.peripheral, d.name, d.rssi});
            emit peersChanged(devices);
        });
    } else {
        auto disposing = scanner->dispose();
        co_await disposing;
    }
}

QCoro::Task<void> BleGateway::stopRadio() {
    QObject::disconnect(m_connections);
    QObject::disconnect(m_peers);
    // Both are taken out before the first await. The radio counts as down at once, a new dial is
    // refused, and the objects last until they are disposed even if the gateway goes first.
    std::unique_ptr<BleAdvertiser> advertiser = std::move(m_advertiser);
    std::unique_ptr<BleScanner> scanner = std::move(m_scanner);
    if (advertiser) {
        try {
            auto disposing = advertiser->dispose();
            co_await disposing;
        } catch (const std::exception&) {
            // Teardown: the advertiser is dropped whether or not it stopped cleanly.
        }
    }
    if (scanner) {
        auto disposing = scanner->dispose();
        co_await disposing;
    }
}

QCoro::Task<void> BleGateway::restart() {
    // A dial in progress has paused the scanner and resumes it in finishDial, so the radio is not
    // replaced under it. A second restart would overlap the first.
    if (!m_started || m_dialling || m_restarting) co_return;
    m_restarting = true;
    const QPointer<BleGateway> self(this);
    try {
        auto stopping = stopRadio();
        co_await stopping;
        // stop may have been called during the wait, in which case the radio stays down.
        if (self && m_started) {
            auto starting = startRadio();
            co_await starting;
        }
    } catch (...) {
        // Without this a single failure would leave the flag set and block later restarts.
        if (self) m_restarting = false;
        throw;
    }
    if (self) m_restarting = false;
}

// Covers an adapter that is on while the scanner is missing, for example after an earlier start
// failed. restart repeats the checks on the flags, as they may have changed while the adapter was
// asked.
QCoro::Task<void> BleGateway::ensureRadioLive() {
    if (!m_started || m_dialling || m_restarting || m_scanner) co_return;
    const QPointer<BleGateway> self(this);
    auto asking = bluetoothPoweredOn(m_central, m_delay);
    const bool on = co_await asking;
    if (!on || !self) co_return;
    auto restarting = restart();
    co_await restarting;
}

QCoro::Task<void> BleGateway::stop() {
    // Cleared first: a radio start still in progress sees it and does not keep its scanner.
    // Registered handlers stay for the next start.
    m_started = false;
    QObject::disconnect(m_power);
    // Emptied so that the next start finds no subscription and makes its own.
    m_power = {};
    // Moved out of the member before closing, so the hold timers still running find no entry and
    // do nothing.
    auto held = std::move(m_held);
    m_held.clear();
    for (auto& [purpose, links] : held) {
        for (auto& entry : links) abortLink(std::move(entry.channel));
    }
    auto stopping = stopRadio();
    co_await stopping;
}

void BleGateway::handle(const std::string& purpose, TaggedHandler handler) {
    m_handlers[purpose] = handler;
    auto held = m_held.find(purpose);
    if (held == m_held.end()) return;
    // Taken out of the map before the handler runs, because the handler may call back into the
    // gateway and change it.
    std::vector<Held> links = std::move(held->second);
    m_held.erase(held);
    // With false, a failed acknowledgement leaves these links open, unlike those handed over on
    // arrival.
    for (auto& entry : links) handOver(handler, std::move(entry.channel), entry.accountTag, false);
}

// Links already handed over are not affected; later ones for this purpose are held.
void BleGateway::unhandle(const std::string& purpose) { m_handlers.erase(purpose); }

void BleGateway::registerHandler(const std::string& purpose, Handler handler) {
    handle(purpose, [handler](std::unique_ptr<MessageChannel> channel, std::optional<std::string>) {
        handler(std::move(channel));
    });
}

void BleGateway::accept(BlePeripheralChannel* link) {
    // Detached from the advertiser first, as otherwise both the parent and the unique_ptr would
    // delete it.
    link->setParent(nullptr);
    acceptLink(std::make_unique<ForwardedChannel>(std::unique_ptr<MessageChannel>(link)));
}

QCoro::Task<void> BleGateway::acceptLink(std::unique_ptr<ForwardedChannel> link) {
    const QPointer<BleGateway> self(this);
    // Shared with the interceptor, which stores the message there while this coroutine is
    // suspended.
    auto first = std::make_shared<std::optional<WireMessage>>();
    Completer<bool> arrived;
    // In place before the link starts. BleAdvertiser announces a channel before feeding it its
    // first packet, so the purpose message cannot slip past. Only that first message is consumed;
    // returning false lets later ones through to the handler's reader.
    link->intercept([first, arrived](const WireMessage& message) mutable {
        if (arrived.isCompleted()) return false;
        *first = message;
        arrived.complete(true);
        return true;
    });
    // A link that ends early settles the wait at once instead of using up the time limit.
    QObject::connect(link.get(), &MessageChannel::incomingEnded, link.get(), [arrived]() mutable { arrived.complete(false); });
    link->start();
    if (!arrived.isCompleted()) completeAfter(m_delay, m_limits.purpose, arrived);
    const bool inTime = co_await arrived;
    link->intercept(nullptr);
    const auto purpose = inTime && *first ? readPurposeMessage(**first) : std::nullopt;
    // The gateway is tested before m_handlers is read, because it may have been deleted during the
    // wait.
    if (!self || !purpose || !link->isOpen()) {
        abortLink(std::move(link));
        co_return;
    }
    const auto handler = m_handlers.find(purpose->first);
    if (handler == m_handlers.end()) {
        hold(purpose->first, std::move(link), purpose->second);
        co_return;
    }
    handOver(handler->second, std::move(link), purpose->second, true);
}

void BleGateway::handOver(const TaggedHandler& handler, std::unique_ptr<ForwardedChannel> link,
                          std::optional<std::string> tag, bool waitForReady) {
    // Ownership goes to the handler, which may delete the link before it returns. The guarded
    // pointer shows whether there is still something to acknowledge.
    const QPointer<ForwardedChannel> channel = link.get();
    try {
        handler(std::move(link), std::move(tag));
    } catch (const std::exception&) {
        if (channel) channel->close();
        return;
    }
    // A handler that dropped the link sends no acknowledgement, so the dialler does not take it as
    // accepted.
    if (!channel) return;
    // The acknowledgement tells the dialler that a handler has the link.
    [](QPointer<ForwardedChannel> c, bool closeOnFailure) -> QCoro::Task<void> {
        try {
            auto sending = c->send({BleGateway::kReadyType, {}});
            co_await sending;
        } catch (const std::exception&) {
            if (c && closeOnFailure) c->close();
        }
    }(channel, waitForReady);
}

void BleGateway::hold(const std::string& purpose, std::unique_ptr<ForwardedChannel> link, std::optional<std::string> tag) {
    // The timer below finds its entry by id, since positions shift. If 7 and 8 are held and 7 is
    // removed, 8 moves to the front but its timer still finds it.
    const int id = m_nextHeld++;
    m_held[purpose].push_back(Held{id, std::move(link), std::move(tag)});
    const QPointer<BleGateway> self(this);
    // Everything is passed as an argument and nothing is captured: arguments are copied into the
    // coroutine, while captures would vanish with the temporary lambda.
    [](QPointer<BleGateway> gateway, std::string purpose, int id, Delay delay,
       std::chrono::milliseconds limit) -> QCoro::Task<void> {
        auto waiting = delay(limit);
        co_await waiting;
        if (!gateway) co_return;
        // No list, or no entry with this id, means that a handler took the link or the gateway was
        // stopped.
        auto list = gateway->m_held.find(purpose);
        if (list == gateway->m_held.end()) co_return;
        auto& links = list->second;
        for (auto it = links.begin(); it != links.end(); ++it) {
            if (it->id != id) continue;
            auto link = std::move(it->channel);
            links.erase(it);
            // Empty lists are removed as well. This invalidates the iterator and the reference, so
            // neither is used afterwards.
            if (links.empty()) gateway->m_held.erase(list);
            abortLink(std::move(link));
            co_return;
        }
    }(self, purpose, id, m_delay, m_limits.hold);
}

QCoro::Task<std::unique_ptr<MessageChannel>> BleGateway::dial(GatewayDevice device, std::string purpose) {
    // The id of a GatewayDevice is the scan entry's peripheral identifier, as filled in for
    // peersChanged, so it can be dialled directly.
    auto dialling = connect(BleDiscovery{device.name, device.id, device.rssi}, std::move(purpose));
    co_return co_await dialling;
}

void BleGateway::finishDial() {
    m_dialling = false;
    // Stopping the gateway or losing power during the dial may have taken the scanner away; then
    // there is nothing to resume.
    if (!m_started || !m_scanner) return;
    [](QPointer<BleScanner> scanner) -> QCoro::Task<void> {
        try {
            auto starting = scanner->start();
            co_await starting;
        } catch (const std::exception&) {
            qCWarning(lcBle, "scanning again after a dial failed: %s", currentFailure().c_str());
        }
    }(m_scanner.get());
}

// Failures give a null channel, not an exception: no scanner, another dial running, a failed
// connection or no acknowledgement in time. Scanning pauses for the dial and is resumed by
// finishDial on both outcomes.
QCoro::Task<std::unique_ptr<MessageChannel>> BleGateway::connect(BleDiscovery device, std::string purpose,
                                                                 std::optional<std::string> accountTag) {
    if (!m_scanner || m_dialling) co_return std::unique_ptr<MessageChannel>();
    m_dialling = true;
    const QPointer<BleGateway> self(this);
    std::unique_ptr<ForwardedChannel> link;
    Completer<bool> ready;
    try {
        auto pausing = m_scanner->stop();
        co_await pausing;
        auto connecting = BleCentralChannel::connect(m_central, device.peripheral, m_delay);
        std::unique_ptr<MessageChannel> channel = co_await connecting;
        link = std::make_unique<ForwardedChannel>(std::move(channel));
        link->intercept([ready](const WireMessage& message) mutable {
            if (message.type == kReadyType) ready.complete(true);
            return true;  // nothing before the acknowledgement reaches the caller
        });
        QObject::connect(link.get(), &MessageChannel::incomingEnded, link.get(), [ready]() mutable { ready.complete(false); });
        link->start();
        // Has to be the first message on the link, since acceptLink reads the first one as the
        // purpose.
        auto sending = link->send(purposeMessage(purpose, accountTag));
        co_await sending;
    } catch (const std::exception&) {
        // The link is still null if the connection itself failed, which abortLink accepts.
        abortLink(std::move(link));
        if (self) finishDial();
        co_return std::unique_ptr<MessageChannel>();
    }
    // The answer may have come while the send was awaited, and then no timer is needed.
    if (!ready.isCompleted()) completeAfter(m_delay, m_limits.ready, ready);
    const bool acknowledged = co_await ready;
    if (!self) {
        abortLink(std::move(link));
        co_return std::unique_ptr<MessageChannel>();
    }
    // Called before the result is judged, so that scanning resumes whether or not the peer
    // accepted.
    finishDial();
    if (!acknowledged || !link->isOpen()) {
        abortLink(std::move(link));
        co_return std::unique_ptr<MessageChannel>();
    }
    // From here on, messages go to the caller and are no longer swallowed.
    link->intercept(nullptr);
    co_return std::unique_ptr<MessageChannel>(std::move(link));
}

}  // namespace ostrel::link
