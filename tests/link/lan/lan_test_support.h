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
#include "link/lan/delay.h"
#include "link/lan/purpose_gateway.h"
#include "tests/support/qt/memory_channel.h"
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

// Joins the network namespaces of two processes with a veth pair named veA (in the
// first) and veB (in the second), once both have left this one.
inline bool joinByVeth(qint64 pidA, qint64 pidB) {
    return waitForOwnNetworkNamespace(pidA) && waitForOwnNetworkNamespace(pidB) &&
           runTool("ip", {"link", "add", "veA", "netns", QString::number(pidA), "type", "veth", "peer", "name", "veB",
                          "netns", QString::number(pidB)});
}

// Lets Avahi, which drops to its own user before it connects to the bus, into a folder
// that holds the buses and configurations of a namespace test.
inline void openToAvahi(const QString& folder) {
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                      QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                      QFileDevice::ExeOther);
}

// Writes an Avahi configuration for one side of a namespace test (IPv4 only, on that
// veth end alone, nothing wide-area, no workstation record) and returns its path.
inline QString writeAvahiConf(const QString& folder, const QString& side, const QString& device) {
    const QString path = folder + "/avahi-" + side + ".conf";
    QFile conf(path);
    if (!conf.open(QIODevice::WriteOnly)) return {};
    conf.write(QStringLiteral("[server]\nhost-name=ostrel-%1\nuse-ipv6=no\nallow-interfaces=%2\n"
                              "[wide-area]\nenable-wide-area=no\n[publish]\npublish-workstation=no\n"
                              "publish-aaaa-on-ipv4=no\n")
                   .arg(side, device)
                   .toUtf8());
    return path;
}

// The script one side of a namespace test runs under unshare: it waits for its veth end
// to arrive, gives it the address (without IPv6, so each device has exactly one address
// to find), starts its own D-Bus system bus and Avahi daemon, and then runs the test
// program ($0) with the filter.
inline QString avahiNamespaceScript(const QString& device, const QString& address, const QString& bus,
                                    const QString& avahiConf, const QString& gtestFilter) {
    return QStringLiteral(
               "set -ex; mount -t tmpfs tmpfs /run; i=0;"
               "while ! ip link show %1 >/dev/null 2>&1; do sleep 0.05; i=$((i+1));"
               " [ $i -lt 200 ] || exit 3; done;"
               "echo 1 > /proc/sys/net/ipv6/conf/%1/disable_ipv6;"
               "ip link set lo up; ip addr add %2/24 dev %1; ip link set %1 up;"
               "dbus-daemon --system --address=%3 --nopidfile --fork;"
               "export DBUS_SYSTEM_BUS_ADDRESS=%3;"
               "avahi-daemon -D -f %4;"
               "i=0; while ! avahi-daemon -c; do sleep 0.05; i=$((i+1)); [ $i -lt 200 ] || exit 4; done;"
               "exec \"$0\" --gtest_filter=%5")
        .arg(device, address, bus, avahiConf, gtestFilter);
}

// One side of a namespace test: the unshare process that runs the test program inside,
// and what it printed. Killing unshare's child takes every process of its namespaces
// with it.
struct NamespaceSide {
    QString name;
    QString device;
    QString address;
    // What the program inside is told to play.
    QString role;
    std::unique_ptr<QProcess> process = std::make_unique<QProcess>();
    QByteArray output;

    QByteArray read() {
        output += process->readAllStandardOutput();
        return output;
    }
    // The printed lines that begin with the prefix.
    QStringList lines(const QString& prefix) {
        QStringList found;
        for (const QString& line : QString::fromUtf8(read()).split('\n')) {
            if (line.startsWith(prefix)) found << line;
        }
        return found;
    }
    ~NamespaceSide() {
        if (process->state() != QProcess::NotRunning) {
            process->kill();
            process->waitForFinished(5000);
        }
    }
};

}  // namespace ostrel::link::testing
