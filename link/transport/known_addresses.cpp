/*
 * Keeps a bounded, most-recent-first list of peer addresses. add and contains both go through
 * normalized, so one host matches whichever form its socket reported.
 */
#include "link/transport/known_addresses.h"

#include <algorithm>
#include <map>

#include <QString>

namespace ostrel::link {

std::shared_ptr<KnownAddresses> KnownAddresses::shared(const std::string& purpose) {
    static std::map<std::string, std::shared_ptr<KnownAddresses>> lists;
    std::shared_ptr<KnownAddresses>& list = lists[purpose];
    // A new purpose starts as a null pointer in the map and is filled here; the map's own
    // reference keeps the list alive between holders.
    if (!list) list = std::make_shared<KnownAddresses>();
    return list;
}

QHostAddress KnownAddresses::normalized(const QHostAddress& address) {
    bool mapped = false;
    const quint32 v4 = address.toIPv4Address(&mapped);
    return mapped ? QHostAddress(v4) : address;
}

void KnownAddresses::add(const QHostAddress& address) {
    const QHostAddress plain = normalized(address);
    if (plain.isNull()) return;
    // Removing an equal entry first moves a repeated address to the front, so adding it again
    // pushes nobody out.
    std::erase(m_addresses, plain);
    m_addresses.push_front(plain);
    if (m_addresses.size() > kKept) m_addresses.pop_back();
}

void KnownAddresses::add(const std::string& text) {
    QHostAddress address;
    if (address.setAddress(QString::fromStdString(text))) add(address);
}

bool KnownAddresses::contains(const QHostAddress& address) const {
    const QHostAddress plain = normalized(address);
    return std::find(m_addresses.begin(), m_addresses.end(), plain) != m_addresses.end();
}

}  // namespace ostrel::link
