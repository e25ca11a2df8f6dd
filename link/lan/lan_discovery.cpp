/*
 * Publishes this device as a DNS-SD service and turns the services found by browsing into a list
 * of peers. Publishing and browsing share one directory, created on first use, which reports
 * through two callbacks: a resolved service is filtered and stored under its name, a lost one is
 * removed, and the complete list is then emitted. Stopping discards both directory and list, so a
 * later advertise or browse begins with a new directory.
 */
#include "link/lan/lan_discovery.h"

#include <algorithm>
#include <iterator>

namespace ostrel::link {

LanDiscovery::LanDiscovery(std::string displayName, std::string fingerprint, Options options, QObject* parent)
    : QObject(parent),
      m_displayName(std::move(displayName)),
      m_fingerprint(std::move(fingerprint)),
      m_options(std::move(options)) {}

LanDiscovery::~LanDiscovery() = default;

bool LanDiscovery::isAdvertising() const {
    return m_directory && m_directory->isPublishing();
}

bool LanDiscovery::isBrowsing() const {
    return m_directory && m_directory->isBrowsing();
}

std::string LanDiscovery::registeredName() const {
    return m_directory ? m_directory->registeredName() : std::string();
}

LanServiceDirectory& LanDiscovery::directory() {
    if (!m_directory) {
        // Both callbacks capture a bare this, so they must not run once this object is gone.
        m_directory = makeSystemServiceDirectory({[this](const DnsSdService& s) { serviceResolved(s); },
                                                  [this](const std::string& name) { serviceLost(name); }});
    }
    return *m_directory;
}

QCoro::Task<void> LanDiscovery::advertise(int port) {
    // A repeated call does nothing, even with another port; stop() has to clear the flag first.
    if (m_advertised) co_return;
    DnsSdRegistration registration;
    registration.name = m_displayName.empty() ? std::string("Ostrel") : m_displayName;
    registration.serviceType = m_options.serviceType;
    registration.port = port;
    // serviceResolved() reads these same keys on the other device, so both sides must change
    // together.
    registration.txt = {{"fp", m_fingerprint}, {"v", kVersion}};
    if (m_options.accountTag) registration.txt.emplace_back("ac", *m_options.accountTag);
    directory().publish(std::move(registration));
    m_advertised = true;
}

QCoro::Task<void> LanDiscovery::browse() {
    LanServiceDirectory& d = directory();
    if (d.isBrowsing()) co_return;
    d.browse(m_options.serviceType);
}

QCoro::Task<void> LanDiscovery::stop() {
    m_directory.reset();
    m_advertised = false;
    m_peers.clear();
    if (!m_disposed) emit peersChanged({});
    co_return;
}

QCoro::Task<void> LanDiscovery::dispose() {
    auto stopping = stop();
    co_await stopping;
    // Set only after stop(), so listeners still receive the final empty list; later emits are
    // suppressed.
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
    // Tested before the colon check, since an fe80 address also contains colons and would
    // otherwise get rank 3.
    if (address.starts_with("169.254.") || address.starts_with("fe80")) return 4;
    if (address.find(':') != std::string::npos) return 3;
    if (address.starts_with("172.")) return 2;
    return 0;
}

std::vector<std::string> LanDiscovery::rankAddresses(const std::vector<std::string>& addresses) {
    std::vector<std::string> out;
    std::copy_if(addresses.begin(), addresses.end(), std::back_inserter(out),
                 [](const std::string& a) { return !a.empty(); });
    // Lower ranks come first and equal ranks keep their incoming order: ranks 3, 0, 4, 0 become 0,
    // 0, 3, 4.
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
    // A missing fingerprint never equals ours, so such a service passes; a missing version is
    // rejected below.
    if (fingerprint == m_fingerprint) return;  // this device
    if (attribute("v") != kVersion) return;
    const auto tag = attribute("ac");
    // Without a tag of our own, every service passes; with one, untagged services are dropped too.
    if (m_options.accountTag && tag != m_options.accountTag) return;
    DiscoveredPeer peer{service.name, std::move(hosts), service.port, fingerprint, tag};
    const auto it = std::find_if(m_peers.begin(), m_peers.end(), [&](const auto& p) { return p.first == service.name; });
    if (it != m_peers.end()) {
        // Resolving a known name again replaces the peer in place, keeping its position in the
        // list.
        it->second = std::move(peer);
    } else {
        m_peers.emplace_back(service.name, std::move(peer));
    }
    emitList();
}

void LanDiscovery::serviceLost(const std::string& name) {
    const auto before = m_peers.size();
    std::erase_if(m_peers, [&](const auto& p) { return p.first == name; });
    // An unknown name changes nothing, so no list is sent.
    if (m_peers.size() != before) emitList();
}

}  // namespace ostrel::link
