#pragma once

#include <memory>
#include <string>
#include <vector>

#include <QObject>
#include <QTimer>

namespace ostrel {

// The kinds of network connection this machine has up ("ethernet", "wifi", "vpn",
// "other"), reported whenever they may have changed and once when started.
class ConnectivityWatch : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual void start() = 0;

signals:
    void changed(const std::vector<std::string>& kinds);
};

// Reads the interfaces that are up and running through QNetworkInterface every few
// seconds: no network-information backend is needed.
class InterfaceConnectivityWatch final : public ConnectivityWatch {
    Q_OBJECT
public:
    explicit InterfaceConnectivityWatch(std::chrono::milliseconds interval = std::chrono::seconds(5),
                                        QObject* parent = nullptr);
    void start() override;
    // The kinds of the interfaces up now, loopback left out.
    static std::vector<std::string> currentKinds();

private:
    QTimer m_timer;
};

}  // namespace ostrel
