#pragma once

#include <QImage>
#include <QString>

namespace ostrel {

// The QR code of `text` as a square picture of `side` pixels: black modules on white,
// each module a whole number of pixels and the code centred, so that a reader sees sharp
// edges and a white border around it. A text too long for any QR code gives a blank
// white square.
QImage qrImage(const QString& text, int side);

}  // namespace ostrel
