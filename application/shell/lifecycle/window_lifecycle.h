#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <memory>

namespace ostrel {

class AppLifecycle;

// Reports what the desktop does with the application to its `AppLifecycle`: resumed
// while the main window is shown and active, inactive while it is shown without focus,
// hidden while it is minimised or hidden, detached when the event loop is about to end. A
// wake from suspend, as the system announces it (WakeNotice), is passed on as well. The
// system's requests to end the program go through quitOnTerminationRequests.
class WindowLifecycle : public QObject {
    Q_OBJECT

public:
    WindowLifecycle(std::shared_ptr<AppLifecycle> lifecycle, QWidget* window,
                    QObject* parent = nullptr);
    ~WindowLifecycle() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void report();

    std::shared_ptr<AppLifecycle> m_lifecycle;
    QPointer<QWidget> m_window;
};

}  // namespace ostrel
