#pragma once

#include <QLoggingCategory>

namespace ostrel::link {

// Setting-up and failures of LAN presence (sockets bound, DNS-SD refused). Its debug
// lines are off unless QT_LOGGING_RULES turns "ostrel.link.lan.debug" on; nothing is
// logged per datagram, and no fingerprint, tag or address goes into a line.
Q_DECLARE_LOGGING_CATEGORY(lanLog)

}  // namespace ostrel::link
