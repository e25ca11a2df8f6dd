/*
 * Turns an entropy estimate into what the strength meter shows. The generator's own strengthOf
 * picks the band, so no thresholds are kept here, and text builds on the same grade as the bar.
 */
#include "application/features/secret/controller/strength_grade.h"

#include <cmath>

#include "domain/keys/secret_generator.h"

namespace ostrel {

StrengthGrade StrengthGrade::of(double bits) {
    using domain::GeneratedStrength;
    switch (domain::SecretGenerator::strengthOf(bits)) {
        case GeneratedStrength::weak: return {GeneratedStrength::weak, QStringLiteral("Weak"), 0.25, Tone::Danger};
        case GeneratedStrength::fair: return {GeneratedStrength::fair, QStringLiteral("Fair"), 0.5, Tone::Accent};
        case GeneratedStrength::strong:
            return {GeneratedStrength::strong, QStringLiteral("Strong"), 0.75, Tone::Success};
        case GeneratedStrength::excellent:
            return {GeneratedStrength::excellent, QStringLiteral("Excellent"), 1.0, Tone::Success};
    }
    // A strength outside the named ones gets the lowest grade.
    return {GeneratedStrength::weak, QStringLiteral("Weak"), 0.25, Tone::Danger};
}

QString StrengthGrade::text(double bits) {
    // The label comes from the unrounded bits, so it always agrees with the bar.
    return of(bits).label + QStringLiteral(" \u00b7 ") + QString::number(std::llround(bits)) + QStringLiteral(" bits");
}

}  // namespace ostrel
