/*
 * Checks how desktop settings become a dark and a reduced-motion preference, and that overrides
 * beat them. Both tests use the one DesktopAppearance instance, so each has to undo what it
 * changed. The settings test writes a kdeglobals file, points the environment at it, calls
 * refresh() and only then reads the preferences.
 */
#include "application/theme/desktop_appearance.h"

#include "tests/support/temp_dir.h"

#include <QFile>
#include <QSignalSpy>
#include <gtest/gtest.h>

#include <vector>

namespace ostrel {
namespace {

// Sets environment variables for one test and puts the old values back.
class ScopedEnvironment {
public:
    // Keeps only the pointer to the name, so the name must outlive this object, as a string
    // literal does.
    void set(const char* name, const QByteArray& value) {
        m_saved.push_back({name, qgetenv(name), qEnvironmentVariableIsSet(name)});
        qputenv(name, value);
    }
    ~ScopedEnvironment() {
        // Newest first, so a name set twice ends with the value it had before the first call.
        for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it) {
            if (it->wasSet) {
                qputenv(it->name, it->value);
            } else {
                qunsetenv(it->name);
            }
        }
        DesktopAppearance::instance().refresh();
    }

private:
    struct Saved {
        const char* name;
        QByteArray value;
        bool wasSet;
    };
    std::vector<Saved> m_saved;
};

TEST(DesktopAppearanceTest, ReadsKdeSettingsAndTheGtkTheme) {
    struct Row {
        const char* kdeglobals;
        const char* gtkTheme;
        bool dark, reduced;
    };
    const std::vector<Row> table{
        {"[General]\nColorScheme=BreezeDark\n[KDE]\nAnimationDurationFactor=0\n", "", true, true},
        {"[General]\nColorScheme=BreezeLight\n[KDE]\nAnimationDurationFactor=0.5\n", "", false, false},
        {"", "", false, false},
        {"", "Adwaita:dark", true, false},
    };
    for (const Row& row : table) {
        test::TempDir config;
        QFile file(QString::fromStdString((config / "kdeglobals").string()));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(row.kdeglobals);
        file.close();
        // Declared after config and so destroyed before it: the old variables are back and
        // refresh() has run by the time the folder's object goes.
        ScopedEnvironment environment;
        environment.set("XDG_CONFIG_HOME", QByteArray::fromStdString(config.path().string()));
        environment.set("XDG_CURRENT_DESKTOP", "KDE");
        // Set even when empty, so that a GTK_THEME from the outer environment cannot decide a row.
        environment.set("GTK_THEME", row.gtkTheme);
        DesktopAppearance& appearance = DesktopAppearance::instance();
        appearance.refresh();
        EXPECT_EQ(appearance.prefersDark(), row.dark) << row.kdeglobals << row.gtkTheme;
        EXPECT_EQ(appearance.prefersReducedMotion(), row.reduced) << row.kdeglobals;
    }
}

TEST(DesktopAppearanceTest, OverridesWinAndAreAnnounced) {
    DesktopAppearance& appearance = DesktopAppearance::instance();
    QSignalSpy changed(&appearance, &DesktopAppearance::changed);
    appearance.overrideReducedMotion(true);
    appearance.overrideDark(true);
    EXPECT_TRUE(ReduceMotion::prefersReducedMotion());
    EXPECT_TRUE(appearance.prefersDark());
    appearance.overrideReducedMotion(false);
    EXPECT_FALSE(ReduceMotion::prefersReducedMotion());
    appearance.overrideReducedMotion(std::nullopt);
    appearance.overrideDark(std::nullopt);
    // Five override calls, five signals: clearing with std::nullopt is announced too.
    EXPECT_EQ(changed.count(), 5);
}

}  // namespace
}  // namespace ostrel
