#include "application/features/secret/controller/value_mask.h"

#include <QList>

namespace ostrel {

namespace {

constexpr char16_t kBullet = u'\u2022';
constexpr qsizetype kShownTail = 4;

// Sensitive values that identify rather than unlock: a number the user tells apart by its
// last digits. Passwords, PINs and CVVs (the secret input kind) never show any part.
bool showsTail(const domain::SecretKeyType& type) {
    return type.sensitive && type.input != domain::KeyInput::secret && type.input != domain::KeyInput::media;
}

}  // namespace

QString maskValue(const QString& displayValue, const domain::SecretKeyType& type) {
    if (displayValue.isEmpty()) return {};
    const QString bullets(kMaskLength, QChar(kBullet));
    if (!showsTail(type)) return bullets;
    const QList<uint> points = displayValue.toUcs4();
    // Too short to hide anything once its tail is shown.
    if (points.size() <= kShownTail * 2) return bullets;
    const QList<uint> tail = points.mid(points.size() - kShownTail);
    return bullets.left(4) + QString::fromUcs4(reinterpret_cast<const char32_t*>(tail.constData()), tail.size());
}

}  // namespace ostrel
