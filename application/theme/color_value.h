#pragma once

#include <QColor>
#include <QString>

#include <optional>

namespace ostrel {

// A stored colour value: empty (no colour), "transparent", "#" with 6 hex digits
// (opaque RGB) or 8 (ARGB), or an accent id. Anything else is no colour.
std::optional<QColor> colorFromValue(const QString& value);

// The stored text of a colour: "#" and its ARGB value as 8 upper-case hex digits, so
// colours keep their opacity.
QString hexFromColor(const QColor& color);

}  // namespace ostrel
