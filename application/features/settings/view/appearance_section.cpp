/*
 * Builds the appearance rows and keeps the theme row in step with the stored settings. A choice
 * made by the user goes out through a function made by store(), and the stored theme comes back
 * through refresh(), which sets both the segmented choice and the subtitle. The colour row changes
 * no setting itself but opens another page.
 */
#include "application/features/settings/view/appearance_section.h"

#include "application/features/settings/controller/settings_screen_services.h"
#include "application/features/settings/view/preference_row.h"
#include "application/shared/haptics.h"
#include "application/shared/segmented_choice.h"
#include "application/shell/settings/settings.h"

namespace ostrel {

namespace {

constexpr char32_t kPaletteGlyph = 0xE40A, kSystemGlyph = 0xE1B1, kLightGlyph = 0xE518, kDarkGlyph = 0xE51C;

// A stored theme other than light or dark follows the system.
QString themeLabel(const std::string& mode) {
    if (mode == "light") return AppearanceSection::kLight;
    if (mode == "dark") return AppearanceSection::kDark;
    return AppearanceSection::kFollowSystem;
}

// Has to give one of the three ids the SegmentedChoice is built with: "dark" stays "dark", while
// an unknown "sepia" becomes "system", in agreement with themeLabel().
QString themeValue(const std::string& mode) {
    return mode == "light" || mode == "dark" ? QString::fromStdString(mode) : QStringLiteral("system");
}

}  // namespace

AppearanceSection::AppearanceSection(PreferenceContext context, QWidget* parent)
    : PreferenceSection(kAppearance, context, parent) {
    std::vector<QWidget*> rows;
    // The subtitle is a placeholder until refresh() puts in the label of the stored theme.
    m_themeRow = new PreferenceRow(kTheme, kFollowSystem);
    m_theme = new SegmentedChoice({{QStringLiteral("system"), QString(), kSystemGlyph, kFollowSystem},
                                   {QStringLiteral("light"), QString(), kLightGlyph, kLight},
                                   {QStringLiteral("dark"), QString(), kDarkGlyph, kDark}},
                                  QStringLiteral("system"));
    m_theme->setAccessibleName(kTheme);
    m_themeRow->setTrailing(m_theme);
    connect(m_theme, &SegmentedChoice::chosen, this, [this](const QString& mode) {
        // store() returns a function that takes the new value. It is made and called in one go
        // here, while the switch rows below keep theirs for later taps.
        store([](Settings& s, std::string m) { return s.setThemeMode(std::move(m)); })(mode.toStdString());
    });
    rows.push_back(m_themeRow);
    // The handler holds its own copy of the context and looks at services on each tap, so a tap
    // without services does nothing.
    rows.push_back(chevronRow(kPaletteGlyph, kColour, kColourNote, [context] {
        if (context.services) context.services->openAppearance(context.page);
    }));
    rows.push_back(switchRow(kMasked, kMaskedNote, [](const AppSettings& s) { return s.maskedByDefault; },
                             store([](Settings& s, bool on) { return s.setMaskedByDefault(on); })));
    rows.push_back(switchRow(kSplash, kSplashNote, [](const AppSettings& s) { return s.splashEnabled; },
                             store([](Settings& s, bool on) { return s.setSplashEnabled(on); })));
    // Held in a variable because the row's handler has to click first and only then pass the value
    // on.
    auto haptics = store([](Settings& s, bool on) { return s.setHapticsEnabled(on); });
    rows.push_back(switchRow(kHaptics, kHapticsNote, [](const AppSettings& s) { return s.hapticsEnabled; },
                             [haptics](bool on) {
                                 // The click that says "this is what it feels like", although
                                 // haptics were off until now.
                                 if (on) Haptics::selectionClick();
                                 haptics(on);
                             }));
    // Decided once, when the section is built; a session that is not the master's gets no such
    // row.
    if (context.master) {
        rows.push_back(switchRow(kProfileTags, kProfileTagsNote,
                                 [](const AppSettings& s) { return s.showProfileChips; },
                                 store([](Settings& s, bool on) { return s.setShowProfileChips(on); })));
    }
    setRows(rows);
}

// The theme row is updated by hand because, unlike the switch rows, it was given no function that
// reads its value from the settings.
void AppearanceSection::refresh(const AppSettings& values) {
    PreferenceSection::refresh(values);
    m_theme->setCurrent(themeValue(values.themeMode));
    m_themeRow->setSubtitle(themeLabel(values.themeMode));
}

}  // namespace ostrel
