#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

#include <QProcess>
#include <QString>
#include <QStringList>

#include "common/completer.h"
#include "link/lan/delay.h"
#include "tests/support/qt/run_task.h"

namespace ostrel::link::testing {

// Delays that end only when the test moves the clock.
struct FakeTimers {
    std::int64_t now = 0;
    std::vector<std::pair<std::int64_t, Completer<bool>>> pending;

    Delay delay() {
        return [this](std::chrono::milliseconds ms) -> QCoro::Task<void> {
            Completer<bool> done;
            pending.emplace_back(now + ms.count(), done);
            co_await done;
        };
    }
    void advance(std::chrono::milliseconds ms) {
        now += ms.count();
        auto due = pending;
        std::erase_if(pending, [&](const auto& p) { return p.first <= now; });
        for (auto& [at, done] : due) {
            if (at <= now) done.complete(true);
        }
    }
};

// Turns the event loop until done() holds, at most for the limit.
inline bool pumpUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        test::pumpEvents(std::chrono::milliseconds(5));
    }
    return true;
}

// Runs a tool (ip, unshare, nsenter) to its end: true when it succeeded.
inline bool runTool(const QString& program, const QStringList& arguments) {
    QProcess p;
    p.start(program, arguments);
    return p.waitForFinished(10'000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// Waits until the process has left this process's network namespace (a child started
// through unshare -n gets there a moment after it starts): a veth end moved to it before
// then would land here instead.
inline bool waitForOwnNetworkNamespace(qint64 pid, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    // The link's text ("net:[inode]") names the namespace.
    const auto namespaceOf = [](const std::string& path) {
        char target[128] = {};
        const ssize_t n = ::readlink(path.c_str(), target, sizeof target - 1);
        return n > 0 ? std::string(target, static_cast<std::size_t>(n)) : std::string();
    };
    const std::string ours = namespaceOf("/proc/self/ns/net");
    const std::string path = "/proc/" + std::to_string(pid) + "/ns/net";
    return pumpUntil(
        [&] {
            const std::string theirs = namespaceOf(path);
            return !theirs.empty() && theirs != ours;
        },
        limit);
}

}  // namespace ostrel::link::testing
