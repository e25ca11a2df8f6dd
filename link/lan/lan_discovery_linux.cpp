// DNS-SD on Linux: Avahi's client library, talking to the daemon on the system bus.
#include "link/lan/lan_service_directory.h"

#include <algorithm>
#include <optional>
#include <tuple>

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-client/publish.h>
#include <avahi-common/address.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/strlst.h>

#include "link/lan/avahi_qt_poll_linux.h"
#include "link/lan/lan_log.h"
#include "link/link_error.h"

namespace ostrel::link {

namespace {

LinkError avahiError(const char* what, int code) {
    return LinkError(std::string(what) + ": " + avahi_strerror(code));
}

// Everything that belongs to the Avahi client library lives here; its callbacks reach
// the directory through their user data.
class AvahiServiceDirectory final : public LanServiceDirectory {
public:
    // One resolver per interface and protocol a service was seen on; each contributes
    // the address it resolved.
    using Sighting = std::tuple<AvahiIfIndex, AvahiProtocol, std::string>;
    struct Resolution {
        AvahiServiceResolver* resolver = nullptr;
        std::optional<std::string> address;
        int port = 0;
        TxtAttributes txt;
    };

    explicit AvahiServiceDirectory(Events events) : m_events(std::move(events)) {
        int error = 0;
        AvahiClient* made =
            avahi_client_new(m_poll.api(), static_cast<AvahiClientFlags>(0), &onClient, this, &error);
        if (made == nullptr) throw avahiError("DNS-SD daemon unreachable", error);
        m_client = made;
    }
    AvahiServiceDirectory(const AvahiServiceDirectory&) = delete;
    AvahiServiceDirectory& operator=(const AvahiServiceDirectory&) = delete;

    ~AvahiServiceDirectory() override {
        for (auto& [_, r] : m_sightings) {
            if (r.resolver != nullptr) avahi_service_resolver_free(r.resolver);
        }
        if (m_browser != nullptr) avahi_service_browser_free(m_browser);
        if (m_group != nullptr) avahi_entry_group_free(m_group);
        if (m_client != nullptr) avahi_client_free(m_client);
    }

    void publish(DnsSdRegistration wanted) override {
        m_registration = std::move(wanted);
        try {
            registerService();
        } catch (...) {
            m_registration.reset();
            throw;
        }
    }

    void browse(const std::string& serviceType) override {
        if (m_browser != nullptr) return;
        m_browser = avahi_service_browser_new(m_client, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, serviceType.c_str(), nullptr,
                                            static_cast<AvahiLookupFlags>(0), &onBrowse, this);
        if (m_browser == nullptr) throw avahiError("DNS-SD browsing refused", avahi_client_errno(m_client));
    }

    bool isPublishing() const override { return m_group != nullptr; }
    bool isBrowsing() const override { return m_browser != nullptr; }
    std::string registeredName() const override { return m_registration ? m_registration->name : std::string(); }

private:
    Resolution* find(const Sighting& key) {
        for (auto& [k, r] : m_sightings) {
            if (k == key) return &r;
        }
        return nullptr;
    }

    // Reports the service behind one name: its addresses in the order they were seen,
    // the port and attributes most recently resolved.
    void report(const std::string& name, const Resolution& latest) {
        DnsSdService service;
        service.name = name;
        service.port = latest.port;
        service.txt = latest.txt;
        for (const auto& [k, r] : m_sightings) {
            if (std::get<2>(k) == name && r.address) service.addresses.push_back(*r.address);
        }
        m_events.resolved(service);
    }

    static void onClient(AvahiClient* c, AvahiClientState state, void* userdata) {
        auto* self = static_cast<AvahiServiceDirectory*>(userdata);
        if (self->m_client == nullptr) self->m_client = c;  // called once inside avahi_client_new
        switch (state) {
            case AVAHI_CLIENT_S_RUNNING:
                // First start, or the host name holds again after the daemon took another
                // (renamed, or found taken on the network): the group it had us reset is
                // empty and goes up again, or the device stayed unlisted until restarted.
                if (self->m_registration &&
                    (self->m_group == nullptr || avahi_entry_group_is_empty(self->m_group))) {
                    try {
                        self->registerService();
                    } catch (const LinkError& e) {
                        qCDebug(lanLog) << "DNS-SD registration failed:" << e.what();
                    }
                }
                break;
            case AVAHI_CLIENT_S_COLLISION:
            case AVAHI_CLIENT_S_REGISTERING:
                // The host name is being (re)claimed: our records go up again once it is.
                if (self->m_group != nullptr) avahi_entry_group_reset(self->m_group);
                break;
            default:
                break;
        }
    }

    static void onGroup(AvahiEntryGroup* g, AvahiEntryGroupState state, void* userdata) {
        auto* self = static_cast<AvahiServiceDirectory*>(userdata);
        if (state != AVAHI_ENTRY_GROUP_COLLISION || !self->m_registration) return;
        // Another device holds the name: take the next alternative and publish again.
        self->takeAlternativeName();
        avahi_entry_group_reset(g);
        try {
            self->registerService();
        } catch (const LinkError& e) {
            qCDebug(lanLog) << "DNS-SD registration under another name failed:" << e.what();
        }
    }

    static void onBrowse(AvahiServiceBrowser*, AvahiIfIndex iface, AvahiProtocol protocol, AvahiBrowserEvent event,
                         const char* name, const char* type, const char* domain, AvahiLookupResultFlags,
                         void* userdata) {
        auto* self = static_cast<AvahiServiceDirectory*>(userdata);
        if (name == nullptr) return;
        const Sighting key{iface, protocol, name};
        if (event == AVAHI_BROWSER_NEW) {
            if (self->find(key) != nullptr) return;
            Resolution r;
            // Failures to resolve are not observed: a service that never resolves is
            // never listed.
            r.resolver = avahi_service_resolver_new(self->m_client, iface, protocol, name, type, domain,
                                                    AVAHI_PROTO_UNSPEC, static_cast<AvahiLookupFlags>(0), onResolve,
                                                    self);
            self->m_sightings.emplace_back(key, std::move(r));
        } else if (event == AVAHI_BROWSER_REMOVE) {
            const auto it = std::find_if(self->m_sightings.begin(), self->m_sightings.end(),
                                         [&](const auto& s) { return s.first == key; });
            if (it == self->m_sightings.end()) return;
            if (it->second.resolver != nullptr) avahi_service_resolver_free(it->second.resolver);
            const Resolution gone = std::move(it->second);
            self->m_sightings.erase(it);
            const bool stillSeen = std::any_of(self->m_sightings.begin(), self->m_sightings.end(), [&](const auto& s) {
                return std::get<2>(s.first) == name && s.second.address;
            });
            if (stillSeen) {
                self->report(name, gone);
            } else {
                self->m_events.lost(name);
            }
        }
    }

    static void onResolve(AvahiServiceResolver*, AvahiIfIndex iface, AvahiProtocol protocol, AvahiResolverEvent event,
                          const char* name, const char*, const char*, const char*, const AvahiAddress* address,
                          uint16_t port, AvahiStringList* txt, AvahiLookupResultFlags, void* userdata) {
        auto* self = static_cast<AvahiServiceDirectory*>(userdata);
        if (event != AVAHI_RESOLVER_FOUND || name == nullptr || address == nullptr) return;
        Resolution* r = self->find(Sighting{iface, protocol, name});
        if (r == nullptr) return;
        // The attributes are the peer's bytes: measured before they are copied out.
        const std::size_t size = avahi_string_list_serialize(txt, nullptr, 0);
        if (size > kMaxTxtBytes) return;
        Bytes rdata(size);
        avahi_string_list_serialize(txt, rdata.data(), rdata.size());
        auto attributes = readTxtRecord(rdata);
        if (!attributes) return;
        char text[AVAHI_ADDRESS_STR_MAX] = {};
        avahi_address_snprint(text, sizeof text, address);
        r->address = std::string(text);
        r->port = port;
        r->txt = std::move(*attributes);
        self->report(name, *r);
    }

    void takeAlternativeName() {
        char* next = avahi_alternative_service_name(m_registration->name.c_str());
        m_registration->name = next;
        avahi_free(next);
    }

    // Puts the registration up when the daemon is ready; otherwise the client's callback
    // comes back to it once it is.
    void registerService() {
        if (avahi_client_get_state(m_client) != AVAHI_CLIENT_S_RUNNING) return;
        if (m_group == nullptr) {
            m_group = avahi_entry_group_new(m_client, &onGroup, this);
            if (m_group == nullptr) throw avahiError("DNS-SD registration refused", avahi_client_errno(m_client));
        }
        AvahiStringList* txt = nullptr;
        for (const auto& [key, value] : m_registration->txt) {
            txt = avahi_string_list_add_pair(txt, key.c_str(), value.c_str());
        }
        txt = avahi_string_list_reverse(txt);
        int rc = avahi_entry_group_add_service_strlst(m_group, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC,
                                                      static_cast<AvahiPublishFlags>(0), m_registration->name.c_str(),
                                                      m_registration->serviceType.c_str(), nullptr, nullptr,
                                                      static_cast<uint16_t>(m_registration->port), txt);
        avahi_string_list_free(txt);
        if (rc == AVAHI_ERR_COLLISION) {
            // Taken locally (another registration of this process): the next alternative.
            takeAlternativeName();
            registerService();
            return;
        }
        if (rc < 0) throw avahiError("DNS-SD registration refused", rc);
        rc = avahi_entry_group_commit(m_group);
        if (rc < 0) throw avahiError("DNS-SD registration refused", rc);
    }

    Events m_events;
    AvahiQtPoll m_poll;
    AvahiClient* m_client = nullptr;
    AvahiEntryGroup* m_group = nullptr;
    AvahiServiceBrowser* m_browser = nullptr;
    std::optional<DnsSdRegistration> m_registration;
    // In the order they were first seen.
    std::vector<std::pair<Sighting, Resolution>> m_sightings;
};

}  // namespace

std::unique_ptr<LanServiceDirectory> makeSystemServiceDirectory(LanServiceDirectory::Events events) {
    return std::make_unique<AvahiServiceDirectory>(std::move(events));
}

}  // namespace ostrel::link
