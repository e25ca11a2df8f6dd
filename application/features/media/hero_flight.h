#pragma once

#include <QLabel>
#include <QPointer>
#include <QRect>

namespace ostrel {

// The picture of a tapped tile or preview flying to where the viewer shows the same
// content: a copy drawn over the window, grown from the tile's place to the content's in
// a short ease-out, then gone. Left out when the desktop asks for reduced motion.
class HeroFlight : public QLabel {
    Q_OBJECT

public:
    static constexpr int kDurationMs = 300;

    // What the tile looked like and where it was in its window, taken before the page
    // that holds it is covered.
    struct Origin {
        QPixmap picture;
        QRect rect;
    };
    static Origin originOf(QWidget* tile);

    // Starts the flight towards `target` once it has been laid out; null when motion is
    // reduced or there is nothing to fly.
    static HeroFlight* launch(const Origin& origin, QWidget* target);

    const QRect& from() const { return m_from; }
    // Where it lands: `target`'s place in the window, as it stood when the flight began.
    const QRect& to() const { return m_to; }

private:
    HeroFlight(const Origin& origin, QWidget* target);
    void fly();

    QPointer<QWidget> m_target;
    QRect m_from;
    QRect m_to;
};

}  // namespace ostrel
