#pragma once

#ifndef Q_MOC_RUN  // moc cannot parse the coroutine headers
#include <QCoro/QCoroTask>
#endif
#include <QObject>

#include <functional>
#include <optional>
#include <string>

namespace ostrel {

// What the background-service stand-ins share: a running flag and, for whoever wants to
// follow them (a test), a trace of every operation as "<service>.<operation>". Every
// operation completes at once, is safe to repeat and never fails.
class StandInService : public QObject {
    Q_OBJECT

public:
    using Trace = std::function<void(const std::string& call)>;

    bool isRunning() const { return m_running; }

protected:
    StandInService(std::string name, Trace trace);
    // Notes the call and sets the running flag (or leaves it, with nothing).
    QCoro::Task<> note(const char* operation, std::optional<bool> running);

private:
    std::string m_name;
    Trace m_trace;
    bool m_running = false;
};

}  // namespace ostrel
