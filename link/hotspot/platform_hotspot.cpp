/*
 * Translates hotspot requests into named commands for a HotspotService and reduces the variant
 * replies to the plain answers callers use. host and join first await requestPermission and drop
 * its result, so a refusal only shows in how the command itself ends. canHost, requestPermission
 * and stop absorb failures, while host lets them through and join passes on just one kind.
 */
#include "link/hotspot/platform_hotspot.h"

#include "common/current_failure.h"
#include "link/ble/ble_radio.h"
#include "link/link_log.h"

namespace ostrel::link {

namespace {

class MissingHotspotService final : public HotspotService {
public:
    QCoro::Task<HotspotReply> invoke(std::string method, std::map<std::string, std::string>) override {
        throw HotspotMissingError("no hotspot service on this platform (" + method + ")");
        // Never reached, but its presence makes this function a coroutine: the exception is then
        // kept in the task and raised where the caller awaits it, not at the call.
        co_return HotspotReply{};
    }
};

std::map<std::string, std::string> argumentsOf(const HotspotCredentials& credentials) {
    return {{"ssid", credentials.ssid}, {"passphrase", toText(credentials.passphrase.bytes())}};
}

}  // namespace

std::shared_ptr<HotspotService> missingHotspotService() { return std::make_shared<MissingHotspotService>(); }

PlatformHotspot::PlatformHotspot(std::shared_ptr<HotspotService> service, Delay delay)
    : m_service(std::move(service)), m_delay(std::move(delay)) {}

QCoro::Task<bool> PlatformHotspot::canHost() {
    try {
        auto asking = m_service->invoke("canHost", {});
        const HotspotReply reply = co_await asking;
        // A reply of nothing or of a map counts as no, so hosting needs an explicit true.
        co_return std::holds_alternative<bool>(reply) && std::get<bool>(reply);
    } catch (const std::exception&) {
        co_return false;
    }
}

QCoro::Task<bool> PlatformHotspot::requestPermission() {
    try {
        auto asking = m_service->invoke("requestPermission", {});
        const HotspotReply reply = co_await asking;
        // The opposite default from canHost: only an explicit false is a refusal.
        co_return !std::holds_alternative<bool>(reply) || std::get<bool>(reply);
    } catch (const std::exception&) {
        co_return true;
    }
}

QCoro::Task<HotspotCredentials> PlatformHotspot::host(const HotspotCredentials& wanted) {
    auto asking = requestPermission();
    co_await asking;
    // Hosting is the one command here that runs under a time limit; the permission question before
    // it does not count towards the limit.
    auto hosting = withinLimit<HotspotReply>(m_service->invoke("host", argumentsOf(wanted)), kHostLimit, m_delay,
                                             "hosting a hotspot");
    const HotspotReply reply = co_await hosting;
    const auto* map = std::get_if<std::map<std::string, std::string>>(&reply);
    // Only the presence of both keys is checked; empty texts pass.
    if (!map || !map->count("ssid") || !map->count("passphrase")) throw FormatError(kBadReplyMessage);
    const std::string& passphrase = map->at("passphrase");
    co_return HotspotCredentials{map->at("ssid"), crypto::SecureBytes(Bytes(passphrase.begin(), passphrase.end()))};
}

QCoro::Task<bool> PlatformHotspot::join(const HotspotCredentials& credentials) {
    auto asking = requestPermission();
    co_await asking;
    try {
        auto joining = m_service->invoke("join", argumentsOf(credentials));
        const HotspotReply reply = co_await joining;
        co_return std::holds_alternative<bool>(reply) && std::get<bool>(reply);
    } catch (const HotspotPlatformError&) {
        // This handler must stand before the general one, which would turn the service's own error
        // into false. HotspotMissingError is a sibling type, so it falls to the next handler.
        throw;
    } catch (const std::exception&) {
        co_return false;
    }
}

QCoro::Task<void> PlatformHotspot::stop() {
    try {
        auto stopping = m_service->invoke("stop", {});
        co_await stopping;
    } catch (const std::exception&) {
        qCWarning(lcHotspot, "stopping the hotspot failed: %s", currentFailure().c_str());
    }
}

}  // namespace ostrel::link
