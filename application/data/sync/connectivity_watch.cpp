/*
 * Polls the machine's network interfaces on a timer and reports them as text. Each tick and the
 * call to start() read the list afresh and emit it through changed(), even when nothing differs
 * from the last reading, since no earlier list is kept.
 */
#include "application/data/sync/connectivity_watch.h"

#include <algorithm>

#include <QNetworkInterface>

namespace ostrel {

InterfaceConnectivityWatch::InterfaceConnectivityWatch(std::chrono::milliseconds interval, QObject* parent)
    : ConnectivityWatch(parent) {
    m_timer.setInterval(interval);
    connect(&m_timer, &QTimer::timeout, this, [this] { emit changed(currentKinds()); });
}

void InterfaceConnectivityWatch::start() {
    // The first list goes out at once; without this emit a listener would wait a whole interval.
    // Connect to changed() before calling start().
    m_timer.start();
    emit changed(currentKinds());
}

std::vector<std::string> InterfaceConnectivityWatch::currentKinds() {
    std::vector<std::string> kinds;
    for (const QNetworkInterface& face : QNetworkInterface::allInterfaces()) {
        const auto flags = face.flags();
        if (!flags.testFlag(QNetworkInterface::IsUp) || !flags.testFlag(QNetworkInterface::IsRunning) ||
            flags.testFlag(QNetworkInterface::IsLoopBack)) {
            continue;
        }
        std::string kind;
        switch (face.type()) {
            case QNetworkInterface::Ethernet: kind = "ethernet"; break;
            case QNetworkInterface::Wifi: kind = "wifi"; break;
            case QNetworkInterface::Virtual: kind = "vpn"; break;
            default: kind = "other"; break;
        }
        // An interface's addresses count too: a network change often keeps the interface.
        for (const QNetworkAddressEntry& entry : face.addressEntries()) kind += "|" + entry.ip().toString().toStdString();
        kinds.push_back(face.name().toStdString() + ":" + kind);
    }
    // Sorted so that the order in which Qt lists the interfaces makes no difference between two
    // readings.
    std::sort(kinds.begin(), kinds.end());
    return kinds;
}

}  // namespace ostrel
