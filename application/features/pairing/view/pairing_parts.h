#pragma once

#include <QFrame>
#include <QString>

class QLabel;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

namespace ostrel {

// The pieces every pairing stage is made of, so the stages look alike.

// A stage's column: centred content, 16 logical pixels between rows.
QVBoxLayout* stageColumn(QWidget* stage);
// The stage's title, centred.
QLabel* stageTitle(const QString& text);
// A centred, wrapping, muted line.
QLabel* stageText(const QString& text);
// A small moving bar: work under way whose length nobody knows.
QProgressBar* smallBusyBar();
// A small moving bar with a muted line under it, as one row.
QWidget* waitingRow(const QString& text);
// The text button that backs out of a stage.
QPushButton* cancelButton(QWidget* stage);

// A box with rounded corners, a tinted background and a border, holding an icon and a
// small text side by side.
class PairingNotice : public QFrame {
    Q_OBJECT
public:
    PairingNotice(char32_t icon, const QString& text, QWidget* parent = nullptr);
    QLabel* label() const { return m_label; }

private:
    QLabel* m_label = nullptr;
};

// Icons of the pairing stages, from the bundled icon font.
namespace PairingGlyphs {
inline constexpr char32_t kQrCode = 0xEF6B;
inline constexpr char32_t kDevices = 0xE1B1;
inline constexpr char32_t kWarning = 0xE002;
inline constexpr char32_t kCheckCircle = 0xE86C;
inline constexpr char32_t kWifi = 0xE63E;
inline constexpr char32_t kWifiFind = 0xEB31;
inline constexpr char32_t kWifiTethering = 0xE1E2;
inline constexpr char32_t kBluetooth = 0xE1A7;
inline constexpr char32_t kBlock = 0xE14B;
inline constexpr char32_t kCheck = 0xE5CA;
inline constexpr char32_t kCloudOff = 0xE2C1;
inline constexpr char32_t kWifiOff = 0xE648;
}  // namespace PairingGlyphs

}  // namespace ostrel
