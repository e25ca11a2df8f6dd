/*
 * Advertises or finds a device over Bluetooth for a QR code, each within a time limit. Both
 * directions work as a race: independent coroutines and signal handlers complete one shared
 * completer, and the caller awaits it. This relies on the first completion deciding and later ones
 * changing nothing. Advertising yields the running advertiser or null; connecting picks a device
 * from the scan, stops the scanner and then connects.
 */
#include "link/ble/qr_bluetooth.h"

#include "common/completer.h"
#include "link/link_error.h"

namespace ostrel::link {

namespace {

QCoro::Task<void> failAfter(Delay delay, std::chrono::milliseconds limit, Completer<bool> outcome) {
    auto waiting = delay(limit);
    co_await waiting;
    outcome.complete(false);
}

// Runs apart from its caller, which may give up first and dispose of the advertiser. Once the
// start has returned, only the completer is touched.
QCoro::Task<void> startInto(QrAdvertiser* advertiser, std::string token, Completer<bool> outcome) {
    try {
        auto starting = advertiser->start(std::move(token));
        co_await starting;
        outcome.complete(true);
    } catch (const std::exception&) {
        outcome.complete(false);
    }
}

// What a scan has seen so far, and the choice once there is one.
struct Choosing {
    std::optional<std::string> token;
    std::optional<GatewayDevice> strongest;
    bool settling = false;
    Completer<std::optional<GatewayDevice>> choice;
};

// The strongest device is read after the delay, so sightings during it still count: one at -55
// that turns up after one at -80 is chosen. A token that has not been matched by then does not
// hold the choice back.
QCoro::Task<void> chooseAfter(Delay delay, std::shared_ptr<Choosing> state) {
    auto waiting = delay(kQrSettle);
    co_await waiting;
    if (state->strongest) state->choice.complete(state->strongest);
}

QCoro::Task<void> giveUpAfter(Delay delay, std::shared_ptr<Choosing> state) {
    auto waiting = delay(kQrScanLimit);
    co_await waiting;
    state->choice.complete(std::nullopt);
}

}  // namespace

QCoro::Task<std::unique_ptr<QrAdvertiser>> advertiseQrBluetooth(std::unique_ptr<QrAdvertiser> advertiser,
                                                                std::string token, Delay delay) {
    Completer<bool> outcome;
    startInto(advertiser.get(), std::move(token), outcome);
    failAfter(delay, kQrAdvertiseLimit, outcome);
    auto deciding = outcome;
    const bool started = co_await deciding;
    if (started) co_return advertiser;
    // The start failed or the limit came first, so the advertiser is disposed of and the caller
    // gets null.
    advertiser->dispose();
    advertiser.release()->deleteLater();
    co_return std::unique_ptr<QrAdvertiser>();
}

QCoro::Task<std::unique_ptr<MessageChannel>> connectQrBluetooth(QrScanner& scanner, std::optional<std::string> token,
                                                                Delay delay) {
    auto state = std::make_shared<Choosing>();
    state->token = std::move(token);
    QObject context;
    QObject::connect(&scanner, &QrScanner::devicesFound, &context,
                     [state, delay](const std::vector<GatewayDevice>& devices) {
                         if (state->choice.isCompleted()) return;
                         for (const GatewayDevice& d : devices) {
                             // A name equal to the token wins at once, whatever its signal
                             // strength and without the settling time.
                             if (state->token && d.name == *state->token) {
                                 state->choice.complete(d);
                                 return;
                             }
                             // Of two equally strong devices the earlier one stays. The value
                             // compared is the one stored when the device was picked, so a later,
                             // weaker sighting does not lower it.
                             if (!state->strongest || d.rssi > state->strongest->rssi) state->strongest = d;
                         }
                         if (!state->settling) {
                             state->settling = true;
                             chooseAfter(delay, state);
                         }
                     });
    scanner.start();
    giveUpAfter(delay, state);
    auto deciding = state->choice;
    const std::optional<GatewayDevice> chosen = co_await deciding;
    // The choice is made, so reports stop before the scanner does. Delays still running hold the
    // state through their own shared pointers and may end later.
    QObject::disconnect(&scanner, nullptr, &context, nullptr);
    scanner.stop();
    if (!chosen) throw LinkError(kQrNotFound);
    auto connecting = scanner.connectTo(*chosen);
    co_return co_await connecting;
}

}  // namespace ostrel::link
