#pragma once

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include "tests/link/lan/lan_test_support.h"

namespace ostrel::link::testing {

inline QString systemTool(const QString& name) {
    return QStandardPaths::findExecutable(name, {"/usr/sbin", "/usr/bin", "/sbin", "/bin"});
}

// Why two devices cannot each get namespaces with a D-Bus system bus and an Avahi daemon
// of their own here, or nothing when they can.
inline std::optional<std::string> avahiNamespacesMissing() {
    for (const char* needed : {"avahi-daemon", "avahi-browse", "dbus-daemon", "unshare", "ip"}) {
        if (systemTool(needed).isEmpty()) return std::string(needed) + " is not installed (scripts/setup installs it)";
    }
    if (!runTool("unshare", {"-n", "-m", "-p", "--fork", "true"})) {
        return "this machine does not allow network, mount and process namespaces here";
    }
    return std::nullopt;
}

// A folder for the buses and daemon settings of the devices. Avahi drops to its own user
// before it connects to the bus: the folder must be readable by it.
inline void openToDaemons(const QTemporaryDir& folder) {
    QFile::setPermissions(folder.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                             QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                             QFileDevice::ExeOther);
}

// One device in network, mount and process namespaces of its own, with its own D-Bus
// system bus and Avahi daemon on the veth end `device` (address `address`/24, without
// IPv6, so the device has exactly one address to find). Once the daemon runs, it runs
// this test program again with only `childTest`, the variable `roleVariable` telling it
// its part. Killing it takes every process of its namespaces with it.
struct AvahiNamespaceSide {
    QString name;
    QString device;
    QString address;
    // What the program inside runs with; add to it before start.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    std::unique_ptr<QProcess> process = std::make_unique<QProcess>();
    QByteArray output;

    // The bus address of this device's daemon, for a user's tool that should ask it.
    QString bus(const QTemporaryDir& folder) const { return "unix:path=" + folder.filePath("bus-" + name); }

    bool start(const QTemporaryDir& folder, const QString& childTest, const char* roleVariable, const QString& role) {
        QFile conf(folder.filePath("avahi-" + name + ".conf"));
        if (!conf.open(QIODevice::WriteOnly)) return false;
        conf.write(QStringLiteral("[server]\nhost-name=ostrel-%1\nuse-ipv6=no\nallow-interfaces=%2\n"
                                  "[wide-area]\nenable-wide-area=no\n[publish]\npublish-workstation=no\npublish-aaaa-on-ipv4=no\n")
                       .arg(name, device)
                       .toUtf8());
        conf.close();
        const QString script = QStringLiteral(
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
                                   .arg(device, address, bus(folder), conf.fileName(), childTest);
        environment.insert(roleVariable, role);
        process->setProcessEnvironment(environment);
        process->start("unshare", {"-n", "-m", "-p", "--fork", "--kill-child", "--", "sh", "-c", script,
                                   QCoreApplication::applicationFilePath()});
        return process->waitForStarted(5000);
    }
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
    std::string report() {
        return name.toStdString() + " (" + std::to_string(process->state()) + "):\n" + read().toStdString() +
               process->readAllStandardError().toStdString();
    }
    ~AvahiNamespaceSide() {
        if (process->state() != QProcess::NotRunning) {
            process->kill();
            process->waitForFinished(5000);
        }
    }
};

// Runs a user's Avahi tool against the daemon on `bus` to its end: true when it succeeded.
inline bool runWithBus(const QString& bus, const QString& tool, const QStringList& arguments) {
    QProcess process;
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert("DBUS_SYSTEM_BUS_ADDRESS", bus);
    process.setProcessEnvironment(env);
    process.start(systemTool(tool), arguments);
    return process.waitForFinished(15'000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// What a user's own avahi-browse, asking the daemon on `bus`, lists for the service type
// once `seen` holds for it, or its last answer after the limit: a daemon's cache may not
// hold the other device's announcement at the first ask. One ask that does not end (a
// resolve of a service whose host went away mid-answer waits on a record that never
// comes) is stopped and asked again, not taken as the last word.
inline QString browseUntil(const QString& bus, const QString& type, const std::function<bool(const QString&)>& seen,
                           std::chrono::milliseconds limit = std::chrono::seconds(15)) {
    using Clock = std::chrono::steady_clock;
    constexpr std::chrono::milliseconds kOneAskMost{6'000};
    const auto end = Clock::now() + limit;
    QString listed;
    do {
        QProcess browse;
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert("DBUS_SYSTEM_BUS_ADDRESS", bus);
        browse.setProcessEnvironment(env);
        browse.start(systemTool("avahi-browse"), {"-rpt", type});
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
        if (!browse.waitForFinished(static_cast<int>(std::clamp(left, std::chrono::milliseconds(1'000), kOneAskMost).count()))) {
            browse.kill();
            browse.waitForFinished(1'000);
            continue;
        }
        listed = QString::fromUtf8(browse.readAllStandardOutput());
        if (seen(listed)) return listed;
        test::pumpEvents(std::chrono::milliseconds(200));
    } while (Clock::now() < end);
    return listed;
}

}  // namespace ostrel::link::testing
