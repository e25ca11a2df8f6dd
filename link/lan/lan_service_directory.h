#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "link/lan/txt_record.h"

namespace ostrel::link {

// One resolved DNS-SD service as browsing reports it.
struct DnsSdService {
    std::string name;
    std::vector<std::string> addresses;
    int port = 0;
    TxtAttributes txt;
};

// The service this device publishes. The attributes go out in the order given.
struct DnsSdRegistration {
    std::string name;
    std::string serviceType;
    int port = 0;
    std::vector<std::pair<std::string, std::string>> txt;
};

// The system's DNS-SD, as LAN discovery uses it: one registration and one browse session
// at most, both ended when the object goes. It runs on the calling thread's event loop and
// reports what browsing finds through `Events`, resolved services and lost names alike.
// Each system has its own file behind this interface.
class LanServiceDirectory {
public:
    struct Events {
        std::function<void(const DnsSdService&)> resolved;
        std::function<void(const std::string& name)> lost;
    };

    virtual ~LanServiceDirectory() = default;

    // Registers the service, now or as soon as the system's DNS-SD is ready. A name another
    // device holds is replaced by the system's next alternative ("Name #2"). LinkError when
    // the system refuses.
    virtual void publish(DnsSdRegistration registration) = 0;
    // Starts browsing the service type. LinkError when the system refuses.
    virtual void browse(const std::string& serviceType) = 0;

    virtual bool isPublishing() const = 0;
    virtual bool isBrowsing() const = 0;
    // The name the registration holds now (after collisions), empty before publish.
    virtual std::string registeredName() const = 0;
};

// The system's DNS-SD. LinkError when there is none to reach (no daemon, or none on this
// system).
std::unique_ptr<LanServiceDirectory> makeSystemServiceDirectory(LanServiceDirectory::Events events);

}  // namespace ostrel::link
