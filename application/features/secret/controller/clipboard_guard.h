#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>

namespace ostrel {

class Lock;
class Timer;
class Timers;

// Copies secret values to the clipboard (marked sensitive) and takes them off again: after
// a while, and when the vault locks. It only clears a clipboard that still holds the value
// it put there, so whatever the user copied since is left alone.
class ClipboardGuard : public QObject {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds kHold{45'000};

    // With a lock, the value also goes as soon as the vault is no longer unlocked.
    ClipboardGuard(Timers& timers, Lock* lock, std::chrono::milliseconds hold = kHold, QObject* parent = nullptr);
    ~ClipboardGuard() override;

    void copy(const QString& text);
    // Clears the clipboard now if it still holds our value (the vault locked).
    void clearIfOurs();
    bool holdsValue() const { return m_holding; }

private:
    Timers& m_timers;
    std::unique_ptr<Timer> m_timer;
    std::chrono::milliseconds m_hold;
    QString m_copied;
    // The bytes the clipboard was given, which every paste is served from.
    QByteArray m_placed;
    bool m_holding = false;
};

}  // namespace ostrel
