/*
 * Turns a host name into a readable default name; the overload without arguments feeds in this
 * computer's own.
 */
#include "application/features/setup/controller/device_name.h"

#include <QHostInfo>

namespace ostrel {

QString defaultDeviceName(const std::optional<QString>& hostName) {
    if (!hostName) return {};
    QString name = hostName->trimmed();
    const qsizetype dot = name.indexOf(QLatin1Char('.'));
    if (dot > 0) name.truncate(dot);
    name.replace(QLatin1Char('-'), QLatin1Char(' '));
    // Edge dashes are spaces by now: "-pc-" ends as "pc".
    return name.trimmed();
}

QString defaultDeviceName() {
    const QString host = QHostInfo::localHostName();
    return defaultDeviceName(host.isEmpty() ? std::nullopt : std::optional<QString>(host));
}

}  // namespace ostrel
