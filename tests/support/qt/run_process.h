#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <chrono>
#include <string>

namespace ostrel::test {

struct ProcessRun {
    int exitCode = -1;  // -1 when it crashed, could not start or ran out of time
    std::string out;
    std::string err;
};

// Runs another program (a real client of a server in this thread) while the event loop
// keeps turning, so the server answers it. `input` goes to its standard input, which is
// then closed. Killed when it runs past `limit`.
ProcessRun runProcess(const QString& program, const QStringList& arguments, const QByteArray& input = {},
                      std::chrono::milliseconds limit = std::chrono::seconds(60));

}  // namespace ostrel::test
