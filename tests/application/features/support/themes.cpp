#include "tests/application/features/support/themes.h"

#include "application/theme/ostrel_theme.h"

namespace ostrel::test {

void inBothThemes(const std::function<void(const QString& suffix)>& shoot) {
    OstrelTheme::apply(OstrelTheme::darkWith(OstrelColors::dark()));
    shoot(QStringLiteral("-dark"));
    OstrelTheme::apply(OstrelTheme::lightWith(OstrelColors::light()));
    shoot(QStringLiteral("-light"));
}

}  // namespace ostrel::test
