#pragma once

#include <QString>
#include <QWidget>

#include <functional>

namespace ostrel {

class ProviderContainer;

// Stands in for the splash until it exists: the lockup on the palette's background. It
// runs the hand-off once, right after it is first shown, so the router moves on to the
// route of the resolved lock state.
class SplashPlaceholder : public QWidget {
    Q_OBJECT

public:
    explicit SplashPlaceholder(std::function<void()> handOff, QWidget* parent = nullptr);

protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    std::function<void()> m_handOff;
};

// Stands in for a screen that does not exist yet (setup, unlock, removed device): the
// backdrop with the screen's name, so the route in force can be seen.
QWidget* screenPlaceholder(ProviderContainer& container, const QString& name);

}  // namespace ostrel
