/*
 * Renders the text to an image once, when it changes, and has each paint only fill the panel and
 * centre the stored image on it.
 */
#include "application/features/sharing/view/qr_code_view.h"

#include <QPainter>
#include <QPainterPath>

#include "application/features/pairing/view/qr_image.h"

namespace ostrel {

QrCodeView::QrCodeView(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("qrCode"));
    setAccessibleName(QStringLiteral("QR code"));
    setFixedSize(sizeHint());
}

// 240 + 2 * 16 gives 272 pixels a side, which the constructor fixes as the widget's size.
QSize QrCodeView::sizeHint() const { return QSize(kSide + 2 * kMargin, kSide + 2 * kMargin); }

void QrCodeView::setText(const QString& text) {
    // A null image is not taken as up to date, so a text that gave none is tried again.
    if (text == m_text && !m_code.isNull()) return;
    m_text = text;
    m_code = text.isEmpty() ? QImage() : qrImage(text, kSide);
    update();
}

void QrCodeView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath panel;
    panel.addRoundedRect(QRectF(rect()), 12, 12);
    painter.fillPath(panel, Qt::white);
    if (m_code.isNull()) return;
    painter.drawImage((width() - m_code.width()) / 2, (height() - m_code.height()) / 2, m_code);
}

}  // namespace ostrel
