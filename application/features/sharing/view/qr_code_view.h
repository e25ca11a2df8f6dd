#pragma once

#include <QImage>
#include <QString>
#include <QWidget>

namespace ostrel {

// A QR code of a text, drawn black on a white panel with rounded corners (white in both
// themes: cameras read dark modules on light), `kSide` logical pixels square inside a
// `kMargin` margin that doubles as the code's quiet zone.
class QrCodeView : public QWidget {
    Q_OBJECT

public:
    static constexpr int kSide = 240;
    static constexpr int kMargin = 16;

    explicit QrCodeView(QWidget* parent = nullptr);

    // Shows another text; the same text again changes nothing.
    void setText(const QString& text);
    const QString& text() const { return m_text; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_text;
    QImage m_code;
};

}  // namespace ostrel
