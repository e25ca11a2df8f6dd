#pragma once

// A test program started again as a child in a network namespace of its own, with its
// output read line by line; and the veth pair that joins two such children. Nothing the
// children send can reach a real interface of the machine, and with no system bus
// reachable no DNS-SD daemon is asked to publish anything.

#include <chrono>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include <QByteArray>
#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>

#include "tests/link/lan/lan_test_support.h"

namespace ostrel::test {

// What the parent tells a child, as a file in the shared control folder.
inline std::optional<std::string> readControl(const char* folderVariable, const std::string& name) {
    const char* folder = std::getenv(folderVariable);
    if (folder == nullptr) return std::nullopt;
    std::ifstream in(std::string(folder) + "/" + name);
    std::string line;
    if (!in || !std::getline(in, line)) return std::nullopt;
    return line;
}

struct NamespaceChild {
    std::unique_ptr<QProcess> process = std::make_unique<QProcess>();
    QByteArray output;

    // Runs `filter` of this test program in a new network namespace; `role` goes into
    // `roleVariable`, the control folder into `controlVariable`.
    bool start(const char* roleVariable, const QString& role, const char* controlVariable, const QString& control,
               const QString& filter) {
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert(roleVariable, role);
        env.insert(controlVariable, control);
        env.insert("QT_QPA_PLATFORM", "offscreen");
        // No system bus: no DNS-SD daemon of the machine is ever asked to publish.
        env.insert("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + control + "/no-bus");
        process->setProcessEnvironment(env);
        process->start("unshare", {"-n", "--", QCoreApplication::applicationFilePath(), "--gtest_filter=" + filter});
        return process->waitForStarted(5000);
    }
    // The rest of the first line that starts with `prefix`.
    std::optional<std::string> lineAfter(const std::string& prefix) {
        output += process->readAllStandardOutput();
        for (const QByteArray& line : output.split('\n')) {
            if (line.startsWith(QByteArray::fromStdString(prefix))) return line.mid(prefix.size()).toStdString();
        }
        return std::nullopt;
    }
    bool said(const std::string& line) {
        output += process->readAllStandardOutput();
        return output.split('\n').contains(QByteArray::fromStdString(line));
    }
    // Waits until the child said `line` (or ended).
    bool waitFor(const std::string& line, std::chrono::milliseconds limit = std::chrono::seconds(120)) {
        return link::testing::pumpUntil([&] { return said(line) || process->state() == QProcess::NotRunning; },
                                        limit) &&
               said(line);
    }
    std::string everything() {
        output += process->readAllStandardOutput();
        return output.toStdString() + process->readAllStandardError().toStdString();
    }
    ~NamespaceChild() {
        if (process->state() != QProcess::NotRunning) {
            process->kill();
            process->waitForFinished(5000);
        }
    }
};

// Gives the child's namespace a loopback and `address` on `device`.
inline bool configureNamespace(qint64 pid, const QString& device, const QString& address) {
    const QString p = QString::number(pid);
    return link::testing::runTool("nsenter", {"-t", p, "-n", "ip", "link", "set", "lo", "up"}) &&
           link::testing::runTool("nsenter", {"-t", p, "-n", "ip", "addr", "add", address + "/24", "dev", device}) &&
           link::testing::runTool("nsenter", {"-t", p, "-n", "ip", "link", "set", device, "up"});
}

// Joins two children by a veth pair, 10.77.0.1 for the first and 10.77.0.2 for the second.
inline bool joinChildren(NamespaceChild& first, NamespaceChild& second) {
    return link::testing::joinByVeth(first.process->processId(), second.process->processId()) &&
           configureNamespace(first.process->processId(), "veA", "10.77.0.1") &&
           configureNamespace(second.process->processId(), "veB", "10.77.0.2");
}

}  // namespace ostrel::test
