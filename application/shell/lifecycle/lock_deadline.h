#pragma once

#include "application/core/provider.h"

#include <QDateTime>
#include <QObject>

#include <optional>

namespace ostrel {

// The moment of the next automatic lock, or nothing. Only the auto-lock guard writes
// it; the vault screen's countdown shows it while it lies ahead.
class LockDeadline : public QObject {
    Q_OBJECT

public:
    explicit LockDeadline(QObject* parent = nullptr);

    const std::optional<QDateTime>& state() const { return m_state; }
    void set(std::optional<QDateTime> deadline);

signals:
    void changed();

private:
    std::optional<QDateTime> m_state;
};

// Kept for the life of the process; starts with nothing.
extern const Provider<LockDeadline> lockDeadlineProvider;

}  // namespace ostrel
