#include "application/features/sharing/view/qr_code_view.h"

#include <QPainter>
#include <QPainterPath>

#include <qrcodegen/qrcodegen.hpp>

namespace ostrel {

QrCodeView::QrCodeView(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("qrCode"));
    setAccessibleName(QStringLiteral("QR code"));
    setFixedSize(sizeHint());
}

QSize QrCodeView::sizeHint() const { return QSize(kSide + 2 * kMargin, kSide + 2 * kMargin); }

void QrCodeView::setText(const QString& text) {
    if (text == m_text && m_size > 0) return;
    m_text = text;
    m_modules.clear();
    m_size = 0;
    if (!text.isEmpty()) {
        const QByteArray utf8 = text.toUtf8();
        const qrcodegen::QrCode code = qrcodegen::QrCode::encodeText(utf8.constData(), qrcodegen::QrCode::Ecc::MEDIUM);
        m_size = code.getSize();
        m_modules.resize(static_cast<std::size_t>(m_size) * static_cast<std::size_t>(m_size));
        for (int y = 0; y < m_size; ++y) {
            for (int x = 0; x < m_size; ++x) m_modules[static_cast<std::size_t>(y * m_size + x)] = code.getModule(x, y);
        }
    }
    update();
}

void QrCodeView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath panel;
    panel.addRoundedRect(QRectF(rect()), 12, 12);
    painter.fillPath(panel, Qt::white);
    if (m_size <= 0) return;
    painter.setRenderHint(QPainter::Antialiasing, false);
    // Whole pixels per module keep the edges sharp for a camera; the code is centred.
    const int module = std::max(1, kSide / m_size);
    const int drawn = module * m_size;
    const int left = (width() - drawn) / 2;
    const int top = (height() - drawn) / 2;
    for (int y = 0; y < m_size; ++y) {
        for (int x = 0; x < m_size; ++x) {
            if (m_modules[static_cast<std::size_t>(y * m_size + x)])
                painter.fillRect(left + x * module, top + y * module, module, module, Qt::black);
        }
    }
}

}  // namespace ostrel
