#pragma once

#include <QWidget>

#include <memory>

namespace ostrel {

class Lock;

// Tells the user that another device of the account removed this one and that its copy
// of the vault was erased; OK leads to first-run setup.
class DeviceRemovedScreen : public QWidget {
    Q_OBJECT

public:
    static inline const QString kTitle = QStringLiteral("This device has been removed");
    static inline const QString kBody = QStringLiteral(
        "Another device in your account removed this one. Its copy of the vault has been erased from this "
        "device.\n\nYou can start again by creating a new vault or attaching this device to an existing one.");
    static inline const QString kOk = QStringLiteral("OK");

    explicit DeviceRemovedScreen(std::shared_ptr<Lock> lock, QWidget* parent = nullptr);

private:
    std::shared_ptr<Lock> m_lock;
};

}  // namespace ostrel
