/*
 * Turns the gap between two millisecond times into a short age, passing it through ever larger
 * units until one fits.
 */
#include "application/features/secret/controller/history_age.h"

#include <QDateTime>

namespace ostrel {

QString historyAge(std::int64_t nowMs, std::int64_t thenMs) {
    // Each division drops the remainder: 6 days 23 hours comes to 167 hours and reads "6d ago". A
    // negative gap falls under the first limit.
    const std::int64_t seconds = (nowMs - thenMs) / 1000;
    if (seconds < 60) return QStringLiteral("just now");
    const std::int64_t minutes = seconds / 60;
    if (minutes < 60) return QString::number(minutes) + QStringLiteral("m ago");
    const std::int64_t hours = minutes / 60;
    if (hours < 24) return QString::number(hours) + QStringLiteral("h ago");
    const std::int64_t days = hours / 24;
    if (days < 7) return QString::number(days) + QStringLiteral("d ago");
    const QDate date = QDateTime::fromMSecsSinceEpoch(thenMs).toLocalTime().date();
    return QStringLiteral("%1-%2-%3")
        .arg(date.year())
        .arg(date.month(), 2, 10, QChar(u'0'))
        .arg(date.day(), 2, 10, QChar(u'0'));
}

}  // namespace ostrel
