/*
 * Scales the module grid that qrcodegen computes up to whole pixels and paints the dark modules
 * onto a white picture.
 */
#include "application/features/pairing/view/qr_image.h"

#include <QPainter>

#include <qrcodegen/qrcodegen.hpp>

#include <algorithm>
#include <stdexcept>

namespace ostrel {

QImage qrImage(const QString& text, int side) {
    QImage image(side, side, QImage::Format_RGB32);
    image.fill(Qt::white);
    const QByteArray utf8 = text.toUtf8();
    std::optional<qrcodegen::QrCode> code;
    try {
        code = qrcodegen::QrCode::encodeText(utf8.constData(), qrcodegen::QrCode::Ecc::MEDIUM);
    } catch (const std::length_error&) {
        return image;
    }
    const int modules = code->getSize();
    // Whole-number division keeps modules equally large: with side 220 and 33 modules, each gets 6
    // pixels, the code 198, and the offset is (220 - 198) / 2 = 11.
    const int module = std::max(1, side / modules);
    const int offset = (side - module * modules) / 2;
    QPainter painter(&image);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::black);
    for (int y = 0; y < modules; ++y) {
        for (int x = 0; x < modules; ++x) {
            if (code->getModule(x, y)) painter.drawRect(offset + x * module, offset + y * module, module, module);
        }
    }
    return image;
}

}  // namespace ostrel
