// A picture for the benchmarks that decode one: a PNG of noise, which does not compress.
#pragma once

#include <QBuffer>
#include <QImage>
#include <QRandomGenerator>

#include "crypto/primitives/bytes.h"

namespace ostrel::bench {

// 2600 × 2760 pixels of noise: about 20 MiB.
inline Bytes noisePicture() {
    QImage image(2600, 2760, QImage::Format_RGB32);
    QRandomGenerator random(7);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<quint32*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) line[x] = random.generate() | 0xff000000u;
    }
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG", 0);
    return Bytes(png.begin(), png.end());
}

}  // namespace ostrel::bench
