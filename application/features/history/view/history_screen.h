#pragma once

#include <QDateTime>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#ifndef Q_MOC_RUN  // moc cannot parse the coroutine headers
#include <QCoro/QCoroTask>
#endif

#include "application/data/history/history_event.h"

class QStackedWidget;
class QVBoxLayout;

namespace ostrel {

class Clock;

// How long ago `at` (ms since the epoch) was at `now`: "just now", minutes, hours or days
// ago, else the local date of the event (2025-03-07).
QString relativeTime(std::int64_t at, const QDateTime& now);
// The row texts of one event.
QString historyTitle(const HistoryEvent& event);
QString historySubtitle(const HistoryEvent& event, const QDateTime& now);

// The device's connection history: every link, sync and exchange with another device,
// newest first. Read-only; F5 or the toolbar's refresh reads it again.
class HistoryScreen : public QWidget {
    Q_OBJECT

public:
    static inline const QString kTitle = QStringLiteral("Connection history");
    static inline const QString kRefresh = QStringLiteral("Refresh");
    static inline const QString kCouldNotRead = QStringLiteral("Could not read the history on this device.");
    static inline const QString kNothingYet =
        QStringLiteral("Nothing yet. Linking a device, syncing, or sharing will show up here.");

    enum class Page { Loading, Message, List };

    // `read` reads the history anew at every call.
    using Reader = std::function<QCoro::Task<std::vector<HistoryEvent>>()>;

    HistoryScreen(Reader read, std::shared_ptr<Clock> clock, QWidget* parent = nullptr);

    Page page() const { return m_page; }
    // The text of the message page.
    QString message() const;
    // Each row's title and subtitle, in order.
    std::vector<std::pair<QString, QString>> rows() const;
    // Reads the history again; completes when the page shows the outcome.
    QCoro::Task<void> refresh();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void showEvents(const std::vector<HistoryEvent>& events);
    void showMessage(const QString& text);

    Reader m_read;
    std::shared_ptr<Clock> m_clock;
    QStackedWidget* m_pages = nullptr;
    class MessagePage* m_message = nullptr;
    QVBoxLayout* m_list = nullptr;
    std::vector<std::pair<QString, QString>> m_rows;
    Page m_page = Page::Loading;
    std::uint64_t m_generation = 0;
};

}  // namespace ostrel
