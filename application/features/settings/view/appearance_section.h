/*
 * Declares the section's texts and the two widgets that are still needed after construction. The
 * constructor makes the rows, and each refresh() then brings the theme choice and its row's
 * subtitle in line with the given settings. The switch rows need no pointer here, since they
 * receive their reading and storing functions when they are made.
 */
#pragma once

#include <QString>

#include "application/features/settings/view/preference_section.h"

namespace ostrel {

class SegmentedChoice;

// "Appearance": light or dark, the way to the colours and the background, and how values,
// the opening, taps and (for the master) profile tags look and feel.
class AppearanceSection : public PreferenceSection {
    Q_OBJECT

public:
    // Inline, so the header can be included in several sources and each text is still one object.
    static inline const QString kAppearance = QStringLiteral("Appearance");
    static inline const QString kTheme = QStringLiteral("Light / dark");
    // Serves as a segment's label, as the theme row's first subtitle, and as the label for a
    // stored theme that is neither light nor dark.
    static inline const QString kFollowSystem = QStringLiteral("Follow the system");
    static inline const QString kLight = QStringLiteral("Light");
    static inline const QString kDark = QStringLiteral("Dark");
    static inline const QString kColour = QStringLiteral("Colour & background");
    static inline const QString kColourNote =
        QStringLiteral("Accent, app-icon background and wallpaper — just for this device.");
    static inline const QString kMasked = QStringLiteral("Masked by default");
    static inline const QString kMaskedNote = QStringLiteral(
        "Hide passwords and other sensitive values behind dots until you tap the eye. Revealing is temporary — "
        "everything re-masks when Ostrel is locked or restarted.");
    static inline const QString kSplash = QStringLiteral("Opening animation");
    static inline const QString kSplashNote = QStringLiteral("Show the Ostrel animation on launch.");
    static inline const QString kHaptics = QStringLiteral("Haptics");
    static inline const QString kHapticsNote = QStringLiteral("A small tick when you tap.");
    static inline const QString kProfileTags = QStringLiteral("Profile tags");
    static inline const QString kProfileTagsNote =
        QStringLiteral("Show, on each item, the profiles it is shared with.");

    AppearanceSection(PreferenceContext context, QWidget* parent);

    void refresh(const AppSettings& values) override;
    SegmentedChoice* themeChoice() const { return m_theme; }

private:
    // Both are set in the constructor body, and refresh() uses them without a null check.
    PreferenceRow* m_themeRow = nullptr;
    SegmentedChoice* m_theme = nullptr;
};

}  // namespace ostrel
