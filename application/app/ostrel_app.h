#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include <memory>
#include <optional>

class QLabel;

namespace ostrel {

class Lock;
class OstrelRouter;
class PrivacyScreen;
class ProviderContainer;
class ProviderSubscription;
class ScreenProtection;
class SheetHost;
class Settings;
class ThemeCrossfade;
template <class T>
class HolderWatch;
class WindowLifecycle;

// The root view, the one view that lives for the whole process. It turns the lock state
// and a handful of preferences into the application frame: the router that picks the
// screen, the light or dark theme with the chosen accent, the haptics switch, the
// screen-protection toggle, and the wrappers around every screen (incoming pairing,
// privacy cover, autofill approval).
class OstrelApp : public QWidget {
    Q_OBJECT

public:
    static inline const QString kTitle = QStringLiteral("Ostrel");

    explicit OstrelApp(ProviderContainer& container, QWidget* parent = nullptr);
    ~OstrelApp() override;

    OstrelRouter& router() const { return *m_router; }
    PrivacyScreen* privacyScreen() const { return m_privacy; }
    // Where the window's sheets open, under the privacy cover.
    SheetHost* sheets() const { return m_sheets; }
    ScreenProtection& screenProtection() const { return *m_screenProtection; }
    // Whether the theme in force is the dark one.
    bool isDark() const { return m_dark; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    // What every change of the watched state runs again.
    void build();
    // Wipes the media files no attachment row names, as the vault opens.
    void sweepOrphanedMedia();
    void applyTheme(bool animate);
    void showHandOffFailure(const QString& message);
    void placeFailure();

    ProviderContainer& m_container;
    std::unique_ptr<ProviderSubscription> m_routerSubscription;
    std::unique_ptr<ProviderSubscription> m_lockSubscription;
    std::shared_ptr<OstrelRouter> m_router;
    std::shared_ptr<Lock> m_lock;
    HolderWatch<Settings>* m_settings = nullptr;
    std::unique_ptr<ScreenProtection> m_screenProtection;
    PrivacyScreen* m_privacy = nullptr;
    SheetHost* m_sheets = nullptr;
    WindowLifecycle* m_windowLifecycle = nullptr;
    QLabel* m_failure = nullptr;

    // The theme selection last applied: accent, mode and, for "system", the desktop's choice.
    std::optional<std::pair<QString, bool>> m_theme;
    bool m_dark = false;
    QPointer<ThemeCrossfade> m_themeFade;
};

}  // namespace ostrel
