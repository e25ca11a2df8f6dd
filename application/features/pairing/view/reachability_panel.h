#pragma once

#include <QString>
#include <QWidget>

#include <memory>

class QLabel;

namespace ostrel {

class GlyphView;
class Reachability;

// "REACHABLE OVER": a row for the Wi-Fi network and one for Bluetooth, each "Checking…"
// until the first look, then "Available" in the success colour or "Unavailable" muted.
// It keeps the reachability holder it is given running for as long as it is shown.
class ReachabilityPanel : public QWidget {
    Q_OBJECT
public:
    static inline const QString kHeading = QStringLiteral("REACHABLE OVER");
    static inline const QString kWifi = QStringLiteral("Wi-Fi network");
    static inline const QString kBluetooth = QStringLiteral("Bluetooth");
    static inline const QString kChecking = QStringLiteral("Checking\u2026");
    static inline const QString kAvailable = QStringLiteral("Available");
    static inline const QString kUnavailable = QStringLiteral("Unavailable");

    explicit ReachabilityPanel(std::shared_ptr<Reachability> reachability, QWidget* parent = nullptr);
    ~ReachabilityPanel() override;

    // The status text of the Wi-Fi and the Bluetooth row.
    QString wifiStatus() const;
    QString bluetoothStatus() const;

private:
    class Row;
    void follow();

    std::shared_ptr<Reachability> m_reachability;
    Row* m_wifi = nullptr;
    Row* m_bluetooth = nullptr;
};

}  // namespace ostrel
