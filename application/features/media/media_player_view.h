#pragma once

#include <QPointer>
#include <QWidget>

#include <optional>

class QAudioOutput;
class QLabel;
class QMediaPlayer;
class QSlider;
class QToolButton;
class QVideoWidget;

namespace ostrel {

// Plays a stream URL with the platform's media player: the picture (for video) or an
// equaliser icon (for audio), a play/pause button, a seek bar and the clock. When the
// platform cannot open the stream, a notice says so; the stored file is untouched.
class MediaPlayerView : public QWidget {
    Q_OBJECT

public:
    static constexpr const char* kFailedTitle = "Could not play this file";
    static constexpr const char* kFailedLine = "The file is stored intact \u2014 this device could not decode it.";

    MediaPlayerView(const QString& url, bool audio, QWidget* parent = nullptr);
    ~MediaPlayerView() override;

    QMediaPlayer* player() const { return m_player; }
    bool failed() const { return m_failure.has_value(); }
    // The player's own failure text, kept for diagnosis; never shown.
    const std::optional<QString>& failure() const { return m_failure; }

signals:
    void stateChanged();

private:
    void showFailure(const QString& why);
    void refresh();

    bool m_audio;
    QMediaPlayer* m_player = nullptr;
    QAudioOutput* m_output = nullptr;
    QVideoWidget* m_video = nullptr;
    QToolButton* m_play = nullptr;
    QSlider* m_seek = nullptr;
    QLabel* m_clock = nullptr;
    QWidget* m_body = nullptr;
    std::optional<QString> m_failure;
    bool m_started = false;
};

}  // namespace ostrel
