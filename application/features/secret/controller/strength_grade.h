#pragma once

#include <QString>

#include "application/theme/ostrel_colors.h"
#include "domain/keys/generated_value.h"

namespace ostrel {

// How the generator's strength meter shows an entropy estimate.
struct StrengthGrade {
    domain::GeneratedStrength strength;
    QString label;
    // The filled share of the bar, 0.25 to 1.
    double fill;
    Tone tone;

    // Graded by the exact bits; the text rounds them ("Fair · 60 bits" for 59.97).
    static StrengthGrade of(double bits);
    static QString text(double bits);
};

}  // namespace ostrel
