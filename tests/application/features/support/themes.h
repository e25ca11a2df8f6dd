#pragma once

#include <QString>
#include <QWidget>

#include <functional>

namespace ostrel::test {

// Runs `shoot` once in the light and once in the dark theme, with the name's suffix
// ("-light", "-dark"); leaves the light theme in force.
void inBothThemes(const std::function<void(const QString& suffix)>& shoot);

}  // namespace ostrel::test
