#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>

#include "common/completer.h"
#include "link/rendezvous/delay.h"
#include "link/rendezvous/purpose_gateway.h"
#include "tests/support/qt/memory_channel.h"
#include "tests/support/qt/run_task.h"

namespace ostrel::link::testing {

// A link whose far end the test keeps, to see whether the near end was closed.
struct Link {
    std::unique_ptr<MessageChannel> near;
    std::unique_ptr<MessageChannel> far;
};
inline Link makeLink() {
    auto pair = test::makeMemoryChannelPair();
    return {std::move(pair.first), std::move(pair.second)};
}

struct FakeGateway final : PurposeGateway {
    std::map<std::string, Handler> handlers;
    bool advertiser = false;
    std::vector<std::string> dialled;
    std::map<std::string, Completer<bool>> answers;
    std::vector<std::unique_ptr<MessageChannel>> farEnds;

    FakeGateway() = default;
    // A dial never answered ends unreachable, so that none stays suspended on it.
    ~FakeGateway() override {
        const auto left = std::move(answers);
        for (auto [id, answer] : left) answer.complete(false);
    }

    int starts = 0;
    QCoro::Task<void> start() override {
        ++starts;
        co_return;
    }
    void registerHandler(const std::string& purpose, Handler handler) override { handlers[purpose] = handler; }
    void removeHandler(const std::string& purpose) override { handlers.erase(purpose); }
    bool hasAdvertiser() const override { return advertiser; }
    QCoro::Task<std::unique_ptr<MessageChannel>> dial(GatewayDevice device, std::string purpose) override {
        dialled.push_back(device.id + "/" + purpose);
        Completer<bool> answer;
        answers[device.id] = answer;
        const bool reachable = co_await answer;
        if (!reachable) co_return std::unique_ptr<MessageChannel>();
        Link link = makeLink();
        farEnds.push_back(std::move(link.far));
        co_return std::move(link.near);
    }
    void scan(std::vector<std::string> ids) {
        std::vector<GatewayDevice> devices;
        for (auto& id : ids) devices.push_back({id, "", -60});
        emit peersChanged(devices);
    }
};

// Turns the event loop until done() holds, at most for the limit.
inline bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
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

// Joins the network namespaces of two processes with a veth pair named veA (in the
// first) and veB (in the second), once both have left this one.
inline bool joinByVeth(qint64 pidA, qint64 pidB) {
    return waitForOwnNetworkNamespace(pidA) && waitForOwnNetworkNamespace(pidB) &&
           runTool("ip", {"link", "add", "veA", "netns", QString::number(pidA), "type", "veth", "peer", "name", "veB",
                          "netns", QString::number(pidB)});
}

}  // namespace ostrel::link::testing
