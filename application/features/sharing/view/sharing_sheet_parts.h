#pragma once

#include <QString>
#include <QWidget>

#include "application/theme/ostrel_colors.h"

class QHBoxLayout;
class QLabel;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

namespace ostrel {

struct TextStyle;

// Glyphs of the bundled icon font used by the sharing sheets.
namespace share_glyph {
inline constexpr char32_t kWifi = 0xE63E, kWifiOff = 0xE648, kBluetooth = 0xE1A7, kLock = 0xE897,
                          kRefresh = 0xE5D5, kCheckCircle = 0xE86C, kError = 0xE000, kDownload = 0xE2C4,
                          kFolder = 0xE2C7, kDocument = 0xE873, kSelectAll = 0xE162, kDeselect = 0xEBB6;
}

// The texts the sharing sheets share.
struct ShareSheetTexts {
    static inline const QString kStopped = QStringLiteral("Sharing stopped");
    static inline const QString kSomethingWrong = QStringLiteral("Something went wrong.");
    static inline const QString kClose = QStringLiteral("Close");
    static inline const QString kUnknownDevice = QStringLiteral("Unknown device");
};

// The pieces both sharing sheets are made of.
namespace share_parts {

// A column page of a sheet's stacked body, with its layout.
QWidget* page(QVBoxLayout** layout);
QLabel* label(const QString& text, const TextStyle& style, QWidget* parent = nullptr);
// A title line, centred.
QLabel* title(const QString& text, QWidget* parent = nullptr);
// A muted line of explanation, centred.
QLabel* explanation(const QString& text);
// An icon of the font in a tone, centred in its own row.
QWidget* icon(char32_t glyph, Tone tone, int size = 40);
// A spinner: a progress bar with no range.
QProgressBar* spinner(int width = 160);
// A progress bar for a share's progress, from 0 to 1; while it is 0 the bar runs without
// a range, since nothing has been counted yet.
QProgressBar* progressBar();
void showProgress(QProgressBar* bar, double progress);
// A small spinner beside a short line ("Waiting for the other device…"), centred.
QHBoxLayout* waitingRow(const QString& text);

// The six digits (or any code) in the large monospaced face on a rounded panel.
class DigitsPanel : public QWidget {
    Q_OBJECT

public:
    explicit DigitsPanel(QWidget* parent = nullptr);
    void setDigits(const QString& digits);
    QString digits() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* m_digits = nullptr;
};

// The code both devices compare: a title, what to do with it, the digits, and under them
// a line about the other device. Added to `column`.
struct CodeColumn {
    DigitsPanel* digits = nullptr;
    QLabel* peer = nullptr;
};
CodeColumn addCodeColumn(QVBoxLayout* column, const QString& titleText, const QString& text);

// "Sharing stopped" with the error (or "Something went wrong.") and "Close".
class FailedView : public QWidget {
    Q_OBJECT

public:
    explicit FailedView(QWidget* parent = nullptr);
    void setError(const QString& error);
    QString error() const;
    QPushButton* closeButton() const { return m_close; }

private:
    QLabel* m_error = nullptr;
    QPushButton* m_close = nullptr;
};

}  // namespace share_parts

}  // namespace ostrel
