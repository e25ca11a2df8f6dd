#include "link/lan/lan_discovery.h"

#include <algorithm>
#include <tuple>

#include <QDebug>

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-client/publish.h>
#include <avahi-common/address.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/strlst.h>

#include "link/link_error.h"

namespace ostrel::link {

namespace {

LinkError avahiError(const char* what, int code) {
    return LinkError(std::string(what) + ": " + avahi_strerror(code));
}

}  // namespace

// Everything that belongs to the Avahi client library; the callbacks reach the
// discovery through `owner`.
struct LanDiscovery::Avahi {
    // One resolver per interface and protocol a service was seen on; each contributes
    // the address it resolved.
    using Sighting = std::tuple<AvahiIfIndex, AvahiProtocol, std::string>;
    struct Resolution {
        AvahiServiceResolver* resolver = nullptr;
        std::optional<std::string> address;
        int port = 0;
        TxtAttributes txt;
    };

    LanDiscovery* owner = nullptr;
    AvahiQtPoll poll;
    AvahiClient* client = nullptr;
    AvahiEntryGroup* group = nullptr;
    AvahiServiceBrowser* browser = nullptr;
    // In the order they were first seen.
    std::vector<std::pair<Sighting, Resolution>> sightings;

    ~Avahi() {
        for (auto& [_, r] : sightings) {
            if (r.resolver != nullptr) avahi_service_resolver_free(r.resolver);
        }
        if (browser != nullptr) avahi_service_browser_free(browser);
        if (group != nullptr) avahi_entry_group_free(group);
        if (client != nullptr) avahi_client_free(client);
    }

    Resolution* find(const Sighting& key) {
        for (auto& [k, r] : sightings) {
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
        for (const auto& [k, r] : sightings) {
            if (std::get<2>(k) == name && r.address) service.addresses.push_back(*r.address);
        }
        owner->serviceResolved(service);
    }

    static void onClient(AvahiClient* c, AvahiClientState state, void* userdata) {
        auto* self = static_cast<Avahi*>(userdata);
        if (self->client == nullptr) self->client = c;  // called once inside avahi_client_new
        switch (state) {
            case AVAHI_CLIENT_S_RUNNING:
                if (self->owner->m_port != 0 && self->group == nullptr) {
                    try {
                        self->owner->registerService();
                    } catch (const LinkError& e) {
                        qDebug().noquote() << "OSTREL-BEACON mDNS register failed:" << e.what();
                    }
                }
                break;
            case AVAHI_CLIENT_S_COLLISION:
            case AVAHI_CLIENT_S_REGISTERING:
                // The host name is being (re)claimed: our records go up again once it is.
                if (self->group != nullptr) avahi_entry_group_reset(self->group);
                break;
            default:
                break;
        }
    }

    static void onGroup(AvahiEntryGroup* g, AvahiEntryGroupState state, void* userdata) {
        auto* self = static_cast<Avahi*>(userdata);
        if (state != AVAHI_ENTRY_GROUP_COLLISION) return;
        // Another device holds the name: take the next alternative and publish again.
        char* next = avahi_alternative_service_name(self->owner->m_registeredName.c_str());
        self->owner->m_registeredName = next;
        avahi_free(next);
        avahi_entry_group_reset(g);
        try {
            self->owner->registerService();
        } catch (const LinkError& e) {
            qDebug().noquote() << "OSTREL-BEACON mDNS rename failed:" << e.what();
        }
    }

    static void onBrowse(AvahiServiceBrowser*, AvahiIfIndex iface, AvahiProtocol protocol, AvahiBrowserEvent event,
                         const char* name, const char* type, const char* domain, AvahiLookupResultFlags,
                         void* userdata) {
        auto* self = static_cast<Avahi*>(userdata);
        if (name == nullptr) return;
        const Sighting key{iface, protocol, name};
        if (event == AVAHI_BROWSER_NEW) {
            if (self->find(key) != nullptr) return;
            Resolution r;
            // Failures to resolve are not observed: a service that never resolves is
            // never listed.
            r.resolver = avahi_service_resolver_new(self->client, iface, protocol, name, type, domain,
                                                    AVAHI_PROTO_UNSPEC, static_cast<AvahiLookupFlags>(0), onResolve,
                                                    self);
            self->sightings.emplace_back(key, std::move(r));
        } else if (event == AVAHI_BROWSER_REMOVE) {
            const auto it = std::find_if(self->sightings.begin(), self->sightings.end(),
                                         [&](const auto& s) { return s.first == key; });
            if (it == self->sightings.end()) return;
            if (it->second.resolver != nullptr) avahi_service_resolver_free(it->second.resolver);
            const Resolution gone = std::move(it->second);
            self->sightings.erase(it);
            const bool stillSeen = std::any_of(self->sightings.begin(), self->sightings.end(), [&](const auto& s) {
                return std::get<2>(s.first) == name && s.second.address;
            });
            if (stillSeen) {
                self->report(name, gone);
            } else {
                self->owner->serviceLost(name);
            }
        }
    }

    static void onResolve(AvahiServiceResolver*, AvahiIfIndex iface, AvahiProtocol protocol, AvahiResolverEvent event,
                          const char* name, const char*, const char*, const char*, const AvahiAddress* address,
                          uint16_t port, AvahiStringList* txt, AvahiLookupResultFlags, void* userdata) {
        auto* self = static_cast<Avahi*>(userdata);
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
};

LanDiscovery::LanDiscovery(std::string displayName, std::string fingerprint, Options options, QObject* parent)
    : QObject(parent),
      m_displayName(std::move(displayName)),
      m_fingerprint(std::move(fingerprint)),
      m_options(std::move(options)) {}

LanDiscovery::~LanDiscovery() = default;

bool LanDiscovery::isAdvertising() const {
    return m_avahi && m_avahi->group != nullptr;
}

bool LanDiscovery::isBrowsing() const {
    return m_avahi && m_avahi->browser != nullptr;
}

void LanDiscovery::ensureClient() {
    if (m_avahi) return;
    auto avahi = std::make_unique<Avahi>();
    avahi->owner = this;
    int error = 0;
    AvahiClient* client =
        avahi_client_new(avahi->poll.api(), static_cast<AvahiClientFlags>(0), &Avahi::onClient, avahi.get(), &error);
    if (client == nullptr) {
        avahi->client = nullptr;
        throw avahiError("DNS-SD daemon unreachable", error);
    }
    avahi->client = client;
    m_avahi = std::move(avahi);
}

void LanDiscovery::registerService() {
    Avahi& a = *m_avahi;
    if (avahi_client_get_state(a.client) != AVAHI_CLIENT_S_RUNNING) return;  // the client callback comes back
    if (a.group == nullptr) {
        a.group = avahi_entry_group_new(a.client, &Avahi::onGroup, &a);
        if (a.group == nullptr) throw avahiError("DNS-SD registration refused", avahi_client_errno(a.client));
    }
    AvahiStringList* txt = nullptr;
    txt = avahi_string_list_add_pair(txt, "fp", m_fingerprint.c_str());
    txt = avahi_string_list_add_pair(txt, "v", kVersion);
    if (m_options.accountTag) txt = avahi_string_list_add_pair(txt, "ac", m_options.accountTag->c_str());
    txt = avahi_string_list_reverse(txt);
    int rc = avahi_entry_group_add_service_strlst(a.group, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC,
                                                  static_cast<AvahiPublishFlags>(0), m_registeredName.c_str(),
                                                  m_options.serviceType.c_str(), nullptr, nullptr,
                                                  static_cast<uint16_t>(m_port), txt);
    avahi_string_list_free(txt);
    if (rc == AVAHI_ERR_COLLISION) {
        // Taken locally (another registration of this process): the next alternative.
        char* next = avahi_alternative_service_name(m_registeredName.c_str());
        m_registeredName = next;
        avahi_free(next);
        registerService();
        return;
    }
    if (rc < 0) throw avahiError("DNS-SD registration refused", rc);
    rc = avahi_entry_group_commit(a.group);
    if (rc < 0) throw avahiError("DNS-SD registration refused", rc);
}

QCoro::Task<void> LanDiscovery::advertise(int port) {
    if (m_port != 0) co_return;
    ensureClient();
    m_port = port;
    m_registeredName = m_displayName.empty() ? std::string("Ostrel") : m_displayName;
    try {
        registerService();
    } catch (...) {
        m_port = 0;
        m_registeredName.clear();
        throw;
    }
}

QCoro::Task<void> LanDiscovery::browse() {
    ensureClient();
    if (m_avahi->browser != nullptr) co_return;
    m_avahi->browser =
        avahi_service_browser_new(m_avahi->client, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, m_options.serviceType.c_str(),
                                  nullptr, static_cast<AvahiLookupFlags>(0), &Avahi::onBrowse, m_avahi.get());
    if (m_avahi->browser == nullptr) throw avahiError("DNS-SD browsing refused", avahi_client_errno(m_avahi->client));
}

QCoro::Task<void> LanDiscovery::stop() {
    m_avahi.reset();
    m_port = 0;
    m_registeredName.clear();
    m_peers.clear();
    if (!m_disposed) emit peersChanged({});
    co_return;
}

QCoro::Task<void> LanDiscovery::dispose() {
    auto stopping = stop();
    co_await stopping;
    m_disposed = true;
}

std::vector<DiscoveredPeer> LanDiscovery::peers() const {
    std::vector<DiscoveredPeer> out;
    out.reserve(m_peers.size());
    for (const auto& [_, peer] : m_peers) out.push_back(peer);
    return out;
}

void LanDiscovery::emitList() {
    if (!m_disposed) emit peersChanged(peers());
}

int LanDiscovery::addressRank(const std::string& address) {
    if (address.starts_with("169.254.") || address.starts_with("fe80")) return 4;
    if (address.find(':') != std::string::npos) return 3;
    if (address.starts_with("172.")) return 2;
    return 0;
}

std::vector<std::string> LanDiscovery::rankAddresses(const std::vector<std::string>& addresses) {
    std::vector<std::string> out;
    std::copy_if(addresses.begin(), addresses.end(), std::back_inserter(out),
                 [](const std::string& a) { return !a.empty(); });
    std::stable_sort(out.begin(), out.end(),
                     [](const std::string& l, const std::string& r) { return addressRank(l) < addressRank(r); });
    return out;
}

void LanDiscovery::serviceResolved(const DnsSdService& service) {
    std::vector<std::string> hosts = rankAddresses(service.addresses);
    if (hosts.empty()) return;
    const auto attribute = [&](const char* key) -> std::optional<std::string> {
        const auto it = service.txt.find(key);
        return it == service.txt.end() ? std::nullopt : std::optional<std::string>(it->second);
    };
    const auto fingerprint = attribute("fp");
    if (fingerprint == m_fingerprint) return;  // this device
    if (attribute("v") != kVersion) return;
    const auto tag = attribute("ac");
    if (m_options.accountTag && tag != m_options.accountTag) return;
    DiscoveredPeer peer{service.name, std::move(hosts), service.port, fingerprint, tag};
    const auto it = std::find_if(m_peers.begin(), m_peers.end(), [&](const auto& p) { return p.first == service.name; });
    if (it != m_peers.end()) {
        it->second = std::move(peer);
    } else {
        m_peers.emplace_back(service.name, std::move(peer));
    }
    emitList();
}

void LanDiscovery::serviceLost(const std::string& name) {
    const auto before = m_peers.size();
    std::erase_if(m_peers, [&](const auto& p) { return p.first == name; });
    if (m_peers.size() != before) emitList();
}

}  // namespace ostrel::link
