#pragma once

#include <QPointer>
#include <QWidget>

#include <memory>

namespace ostrel {

class AppLifecycle;

// Lays an opaque cover over everything it wraps while the application is not in front
// (inactive, hidden or paused), so the vault's contents stay off the screen in the task
// switcher and behind other windows. Only while enabled: the root view enables it exactly
// while the vault is unlocked.
class PrivacyScreen : public QWidget {
    Q_OBJECT

public:
    // Takes `child` and `shield` as its own.
    PrivacyScreen(std::shared_ptr<AppLifecycle> lifecycle, QWidget* child, QWidget* shield,
                  QWidget* parent = nullptr);

    bool coverEnabled() const { return m_coverEnabled; }
    void setCoverEnabled(bool enabled);
    bool isObscured() const { return m_obscured; }
    // Whether the shield is laid over the child now.
    bool isCovering() const { return m_coverEnabled && m_obscured; }
    QWidget* shield() const { return m_shield; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void refresh();

    std::shared_ptr<AppLifecycle> m_lifecycle;
    QPointer<QWidget> m_shield;
    bool m_coverEnabled = false;
    bool m_obscured = false;
};

// The cover: the palette's background with the mark in the middle.
class PrivacyShield : public QWidget {
    Q_OBJECT

public:
    static constexpr int kMarkSize = 96;

    explicit PrivacyShield(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace ostrel
