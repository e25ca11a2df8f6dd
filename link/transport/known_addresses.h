#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <string>

#include <QHostAddress>

namespace ostrel::link {

// The addresses from which a peer has proved itself to the protocol of one purpose (a
// channel it vouched for, a dialled peer that authenticated), the most recent first. A
// listener serves connections from these addresses before strangers': a host that floods
// it from any number of other addresses never takes a known peer's place. The list
// outlives the listeners its owner binds one after another (a network change, a lock and
// unlock), so a paired device is known again at once.
class KnownAddresses {
public:
    static constexpr std::size_t kKept = 32;

    // The list of one purpose (a service type), shared for the life of the process.
    static std::shared_ptr<KnownAddresses> shared(const std::string& purpose);
    // IPv4 peers reach a dual-stack socket as mapped IPv6 addresses: one form each.
    static QHostAddress normalized(const QHostAddress& address);

    void add(const QHostAddress& address);
    // Text that is no address literal (a host name) is ignored.
    void add(const std::string& text);
    bool contains(const QHostAddress& address) const;
    std::size_t size() const { return m_addresses.size(); }

private:
    std::deque<QHostAddress> m_addresses;
};

}  // namespace ostrel::link
