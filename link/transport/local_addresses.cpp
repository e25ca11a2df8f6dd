/*
 * Lists, as text, the addresses of this machine that other devices could dial.
 */
#include "link/transport/local_addresses.h"

#include <QNetworkInterface>

namespace ostrel::link {

std::vector<std::string> usableLocalAddresses() {
    std::vector<std::string> out;
    for (const QNetworkInterface& face : QNetworkInterface::allInterfaces()) {
        for (const QNetworkAddressEntry& entry : face.addressEntries()) {
            const QHostAddress address = entry.ip();
            // Link-local addresses of both families are dropped: they mean something on one link
            // only, and the text returned carries no scope to name it.
            if (address.isNull() || address.isLoopback() || address.isLinkLocal()) continue;
            // An IPv6 address keeps no scope: only link-local ones need it.
            QHostAddress plain = address;
            plain.setScopeId(QString());
            out.push_back(plain.toString().toStdString());
        }
    }
    return out;
}

}  // namespace ostrel::link
