#pragma once

#include <QObject>

namespace ostrel {

// Tells when the machine wakes from suspend, as the system announces it (logind on Linux).
// Where nothing announces it, `woke` never comes: the lock deadline is still checked on the
// next activity and when its timer fires. Each system has its own file.
class WakeNotice : public QObject {
    Q_OBJECT

public:
    // The system's notice, owned by `parent`.
    static WakeNotice* create(QObject* parent);

signals:
    void woke();

protected:
    explicit WakeNotice(QObject* parent) : QObject(parent) {}
};

}  // namespace ostrel
