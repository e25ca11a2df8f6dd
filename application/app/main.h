#pragma once

#include <QStringList>

#include <memory>

class QWidget;

namespace ostrel {

class OstrelApp;
class ProviderContainer;

// Run by the host before it starts Qt, so that not even the platform plugin's start-up
// lines get through: every diagnostic line is discarded from here on.
void prepareAppMain();

// The application's entry point, run by the host once Qt is up: builds the root view inside
// the composition root's scope. The host makes the view its window; the view goes before
// the container it reads.
class AppMain {
public:
    // `arguments`: the command-line arguments after the program name, in order. None is
    // used yet.
    explicit AppMain(const QStringList& arguments);
    ~AppMain();
    AppMain(const AppMain&) = delete;
    AppMain& operator=(const AppMain&) = delete;

    QWidget& view() const;

private:
    std::unique_ptr<ProviderContainer> m_container;
    // Declared after the container, so it goes first.
    std::unique_ptr<OstrelApp> m_root;
};

}  // namespace ostrel
