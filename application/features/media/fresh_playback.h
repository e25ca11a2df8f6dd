#pragma once

#include <QElapsedTimer>
#include <QObject>

#include <chrono>

class QMediaPlayer;

namespace ostrel {

// Plays a player from where it stands, or from the beginning once it has reached the end.
// A player left loaded or paused for some seconds holds a corked sound-server stream that
// no longer carries sound once uncorked: Pause shows, the clock stalls, and nothing is
// heard until the note's length has passed. Such a player loads its source afresh and
// plays once loaded, as a player started at once does; one that has just loaded or paused
// plays straight on.
class FreshPlayback : public QObject {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds kLongIdle{2000};

    explicit FreshPlayback(QMediaPlayer* player);
    void play();

private:
    QMediaPlayer* m_player;
    QElapsedTimer m_idle;  // since the player last stopped moving
};

}  // namespace ostrel
