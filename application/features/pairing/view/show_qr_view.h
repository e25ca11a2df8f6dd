#pragma once

#include <QString>
#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;

namespace ostrel {

// The stage that shows this device's pairing QR code while it waits for the other device
// to scan it and connect. The code is drawn on a white box whatever the theme, as
// readers need dark modules on a light ground; an empty square stands in until the
// first code arrives. Every new text (a fresh nonce each few seconds) redraws it.
class ShowQrView : public QWidget {
    Q_OBJECT
public:
    static inline const QString kTitle = QStringLiteral("Scan this on your other device");
    static inline const QString kWaiting = QStringLiteral("Waiting for the other device\u2026");
    static constexpr int kQrSide = 220;
    static constexpr int kBoxMargin = 12;

    explicit ShowQrView(std::function<void()> onCancel, QWidget* parent = nullptr);

    // The text to show as a QR code; empty: none yet.
    void setPayload(const QString& payload);
    const QString& payload() const { return m_payload; }
    // The picture on show (null while there is no payload).
    QImage shownImage() const;

private:
    QString m_payload;
    QLabel* m_qr = nullptr;
};

}  // namespace ostrel
