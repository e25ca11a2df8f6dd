#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <variant>

#include <qcoro/qcorotask.h>

#include "link/hotspot_credentials.h"
#include "link/link_error.h"
#include "link/rendezvous/delay.h"

namespace ostrel::link {

// What the native hotspot service answers: nothing, a yes or no, or a map of texts.
using HotspotReply = std::variant<std::monostate, bool, std::map<std::string, std::string>>;

// An error the native hotspot service reported.
class HotspotPlatformError : public LinkError {
public:
    using LinkError::LinkError;
};

// There is no native hotspot service on this platform.
class HotspotMissingError : public LinkError {
public:
    using LinkError::LinkError;
};

// The native side of the hotspot service ("canHost", "requestPermission", "host",
// "join", "stop").
class HotspotService {
public:
    virtual ~HotspotService() = default;
    virtual QCoro::Task<HotspotReply> invoke(std::string method, std::map<std::string, std::string> arguments) = 0;
};

// The desktop's answer: no native side, every call fails with HotspotMissingError.
std::shared_ptr<HotspotService> missingHotspotService();

// The client of the hotspot service, with the answers its callers rely on when the
// service fails: this device never hosts or joins where there is no native side.
class PlatformHotspot {
public:
    static constexpr std::chrono::milliseconds kHostLimit{20'000};
    static constexpr const char* kBadReplyMessage = "hotspot reply lacks ssid or passphrase";

    explicit PlatformHotspot(std::shared_ptr<HotspotService> service = missingHotspotService(),
                             Delay delay = realDelay());

    // False on no answer or any failure.
    QCoro::Task<bool> canHost();
    // True on no answer or any failure.
    QCoro::Task<bool> requestPermission();
    // The credentials actually in use; fails with the service's error, after 20 s, or
    // on a reply without both texts.
    QCoro::Task<HotspotCredentials> host(const HotspotCredentials& wanted);
    // Whether it joined; the service's own error is passed on, any other failure is false.
    QCoro::Task<bool> join(const HotspotCredentials& credentials);
    // Never fails.
    QCoro::Task<void> stop();

private:
    std::shared_ptr<HotspotService> m_service;
    Delay m_delay;
};

}  // namespace ostrel::link
