/*
 * Runs the Linux host inside the test process and checks what it hands to an application callback
 * and how it shows the widget that comes back. CommandLine supplies a writable argc and argv, and
 * runHost passes the arguments on as a Qt list. In two of the tests the callback also plants a
 * timer that, once the event loop runs, records the window through look() and closes it. That lets
 * runHost return, and the expectations then read the locals the lambdas filled by reference. The
 * remaining test returns an empty view and expects the host to end by itself.
 */
#include "host/linux/linux_host.h"
#include "application/app/main.h"
#include "application/app/ostrel_app.h"
#include "application/router/ostrel_router.h"
#include "tests/application/isolated_app_data.h"
#include "tests/support/qt/screenshot.h"

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ostrel::host::test {
namespace {

// A command line as the shell hands it over: one writable text per argument.
class CommandLine {
public:
    // The pointers are taken from m_storage after the strings have moved in, so they stay valid as
    // long as this object does. A copy would still point into the strings of the object it was
    // copied from.
    explicit CommandLine(std::vector<std::string> arguments) : m_storage(std::move(arguments)) {
        for (std::string& argument : m_storage) m_argv.push_back(argument.data());
        // The C++ standard wants argv[argc] to be null. argc() counts m_storage, so this extra
        // entry is not counted as an argument.
        m_argv.push_back(nullptr);
    }
    int argc() const { return static_cast<int>(m_storage.size()); }
    char** argv() { return m_argv.data(); }

private:
    std::vector<std::string> m_storage;
    std::vector<char*> m_argv;
};

// What the window looked like once the event loop ran.
struct Seen {
    QString title;
    QPoint origin;  // of the frame, as on Windows
    QSize size;     // of the content
    qreal pixelRatio = 0;
    QSize pixels;
    bool visible = false;
};

// Has to run before close(), since a closed window is no longer visible. The size of the grabbed
// pixmap is in device pixels, while window.size() is in logical ones.
Seen look(QWidget& window) {
    return {window.windowTitle(),       window.pos(),         window.size(),
            window.devicePixelRatioF(), window.grab().size(), window.isVisible()};
}

TEST(LinuxHost, HandsEveryArgumentToTheApplicationAndShowsItsViewAsTheWindow) {
    // Qt scales the logical geometry by the screen's density: here 1.5.
    qputenv("QT_SCALE_FACTOR", "1.5");
    // Qt's own options stay in the list: they belong to the command line too.
    CommandLine commandLine({"ostrel", "one", "two words", "-platform", "offscreen"});
    std::vector<std::string> received;
    Seen seen;
    const int code =
        runHost(commandLine.argc(), commandLine.argv(), [&](const QStringList& arguments) {
            for (const QString& argument : arguments) received.push_back(argument.toStdString());
            auto view = std::make_shared<QWidget>();
            // A zero timer fires only once an event loop runs, which is after the callback has
            // handed over the view. The view is also the timer's context, so the lambda does not
            // run on a destroyed widget.
            QTimer::singleShot(0, view.get(), [&seen, window = view.get()] {
                seen = look(*window);
                // Nothing else in this test ends the event loop, so without this runHost would not
                // return.
                window->close();
            });
            return HostedView{view, view.get()};
        });
    // The variable belongs to the whole process and would scale the windows of later tests too.
    qunsetenv("QT_SCALE_FACTOR");

    EXPECT_EQ(code, 0);
    EXPECT_EQ(received, (std::vector<std::string>{"one", "two words", "-platform", "offscreen"}));
    EXPECT_TRUE(seen.visible);
    EXPECT_EQ(seen.title, QStringLiteral("ostrel"));
    EXPECT_EQ(seen.origin, QPoint(10, 10));
    EXPECT_EQ(seen.size, QSize(1280, 720));
    EXPECT_DOUBLE_EQ(seen.pixelRatio, 1.5);
    // 1280 x 1.5 = 1920 and 720 x 1.5 = 1080.
    EXPECT_EQ(seen.pixels, QSize(1920, 1080));
}

TEST(LinuxHost, EndsWithOneWhenTheApplicationGivesNoView) {
    CommandLine commandLine({"ostrel"});
    bool started = false;
    const int code =
        runHost(commandLine.argc(), commandLine.argv(), [&](const QStringList& arguments) {
            started = true;
            EXPECT_TRUE(arguments.isEmpty());
            // There is no window to close here, so runHost has to return without help from the
            // test.
            return HostedView{};
        });
    EXPECT_TRUE(started);
    EXPECT_EQ(code, 1);
}

TEST(LinuxHost, ShowsTheApplicationInTheProgramsWindow) {
    ostrel::test::IsolatedAppData appData;
    CommandLine commandLine({"ostrel"});
    Seen seen;
    QString location;
    const int code =
        runHost(commandLine.argc(), commandLine.argv(), [&](const QStringList& arguments) {
            auto app = std::make_shared<AppMain>(arguments);
            // The cast is unchecked and relies on the view of AppMain being an OstrelApp.
            auto* root = static_cast<OstrelApp*>(&app->view());
            // Without a vault the program settles on first-run setup.
            auto* poll = new QTimer(root);
            QObject::connect(poll, &QTimer::timeout, root, [&seen, &location, root, poll] {
                const bool settled = root->router().location() == QStringLiteral("/setup") &&
                                     !root->router().isTransitioning();
                // An unset property reads as 0, so up to 200 ticks of 50 ms pass, about 10
                // seconds. After that the steps below run anyway, so a program that does not
                // settle fails the location check instead of hanging the test.
                if (!settled && poll->property("ticks").toInt() < 200) {
                    poll->setProperty("ticks", poll->property("ticks").toInt() + 1);
                    return;
                }
                // Stopped first, so that the closing steps run once.
                poll->stop();
                location = root->router().location();
                seen = look(*root);
                ostrel::test::saveScreenshot(*root, QStringLiteral("linux_host"));
                root->close();
            });
            poll->start(50);
            return HostedView{app, root};
        });

    EXPECT_EQ(code, 0);
    EXPECT_EQ(location, QStringLiteral("/setup"));
    EXPECT_TRUE(seen.visible);
    EXPECT_EQ(seen.title, QStringLiteral("ostrel"));
    EXPECT_EQ(seen.origin, QPoint(10, 10));
    EXPECT_EQ(seen.size, QSize(1280, 720));
}

}  // namespace
}  // namespace ostrel::host::test
