/*
 * Answers whether the desktop wants a dark look or reduced motion, from the environment, KDE's
 * kdeglobals file or the gsettings program. Each question checks the override first, then the
 * answer kept from an earlier read, and only then asks the desktop, which may block while
 * gsettings runs. Overrides leave the kept answers alone; a refresh drops them but keeps the
 * overrides.
 */
#include "application/theme/desktop_appearance.h"

#include <QProcess>
#include <QSettings>
#include <QStandardPaths>

namespace ostrel {

namespace {

bool isKde() { return qEnvironmentVariable("XDG_CURRENT_DESKTOP").contains(QStringLiteral("KDE"), Qt::CaseInsensitive); }

QVariant kdeSetting(const QString& key) {
    const QString path =
        QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/kdeglobals");
    return QSettings(path, QSettings::IniFormat).value(key);
}

// One value of the GNOME settings, without its quotes; nothing when unavailable.
std::optional<QString> gnomeSetting(const QString& key) {
    const QString program = QStandardPaths::findExecutable(QStringLiteral("gsettings"));
    if (program.isEmpty()) return std::nullopt;
    QProcess process;
    process.start(program, {QStringLiteral("get"), QStringLiteral("org.gnome.desktop.interface"), key});
    // Limits how long the caller's thread is held up to about a second. A program that fails to
    // start also ends here, and the caller gets no value.
    if (!process.waitForFinished(1000)) {
        process.kill();
        process.waitForFinished(100);
        return std::nullopt;
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) return std::nullopt;
    QString value = QString::fromUtf8(process.readAllStandardOutput()).trimmed();
    // Strings are printed in quotes, plain values are not: 'prefer-dark' loses its quotes, while
    // false stays as it is.
    if (value.size() >= 2 && value.startsWith(u'\'') && value.endsWith(u'\'')) value = value.mid(1, value.size() - 2);
    return value;
}

bool readDark() {
    if (qEnvironmentVariable("GTK_THEME").endsWith(QStringLiteral(":dark"), Qt::CaseInsensitive)) return true;
    if (isKde()) {
        // QSettings reads the [General] group of an INI file as its top level.
        return kdeSetting(QStringLiteral("ColorScheme")).toString().contains(QStringLiteral("dark"), Qt::CaseInsensitive);
    }
    const auto scheme = gnomeSetting(QStringLiteral("color-scheme"));
    if (scheme == QStringLiteral("prefer-dark")) return true;
    if (scheme == QStringLiteral("prefer-light")) return false;
    // Reached when color-scheme is unavailable or names neither preference; a theme name such as
    // Adwaita-dark then decides.
    const auto gtkTheme = gnomeSetting(QStringLiteral("gtk-theme"));
    return gtkTheme && gtkTheme->endsWith(QStringLiteral("-dark"), Qt::CaseInsensitive);
}

bool readReducedMotion() {
    if (isKde()) {
        const QVariant factor = kdeSetting(QStringLiteral("KDE/AnimationDurationFactor"));
        // A missing key would also convert to 0.0, so without the validity check an unset factor
        // would count as reduced motion.
        return factor.isValid() && factor.toDouble() == 0.0;
    }
    return gnomeSetting(QStringLiteral("enable-animations")) == QStringLiteral("false");
}

}  // namespace

DesktopAppearance& DesktopAppearance::instance() {
    // Never deleted, so the reference stays valid even while other static objects are destroyed at
    // exit.
    static auto* appearance = new DesktopAppearance;
    return *appearance;
}

bool DesktopAppearance::prefersDark() {
    if (m_darkOverride) return *m_darkOverride;
    if (!m_darkRead) m_darkRead = readDark();
    return *m_darkRead;
}

bool DesktopAppearance::prefersReducedMotion() {
    if (m_reducedOverride) return *m_reducedOverride;
    if (!m_reducedRead) m_reducedRead = readReducedMotion();
    return *m_reducedRead;
}

void DesktopAppearance::overrideDark(std::optional<bool> dark) {
    m_darkOverride = dark;
    emit changed();
}

void DesktopAppearance::overrideReducedMotion(std::optional<bool> reduced) {
    m_reducedOverride = reduced;
    emit changed();
}

void DesktopAppearance::refresh() {
    m_darkRead.reset();
    m_reducedRead.reset();
    emit changed();
}

}  // namespace ostrel
