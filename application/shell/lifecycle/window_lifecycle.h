#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <memory>

class QSocketNotifier;

namespace ostrel {

class AppLifecycle;

// Reports what the Linux desktop does with the application to its `AppLifecycle`:
// resumed while the main window is shown and active, inactive while it is shown without
// focus, hidden while it is minimised or hidden, detached when the event loop is about to
// end. SIGINT and SIGTERM end the loop the normal way, so an open vault is locked and its
// keys destroyed before the process exits. A wake from suspend, as logind announces it,
// is passed on as well.
class WindowLifecycle : public QObject {
    Q_OBJECT

public:
    WindowLifecycle(std::shared_ptr<AppLifecycle> lifecycle, QWidget* window,
                    QObject* parent = nullptr);
    ~WindowLifecycle() override;

    // Lets SIGINT and SIGTERM quit the event loop; the first instance installs the
    // handlers, later calls do nothing.
    static void quitOnTerminationSignals();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private slots:
    void onPrepareForSleep(bool sleeping);

private:
    void report();

    std::shared_ptr<AppLifecycle> m_lifecycle;
    QPointer<QWidget> m_window;
};

}  // namespace ostrel
