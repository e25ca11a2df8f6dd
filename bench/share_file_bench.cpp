// Opening a 300 MiB share file as the import flow does: read on a worker into one buffer,
// then Argon2id, the tag, the decryption and the bundle on a worker too. Reported in a
// process of its own (so that sealing the file first does not raise the mark): how far the
// high-water mark of resident memory rose over the open, against the file's size (the
// goal is at most 1.3 times the file), and the longest gap of the event loop while it
// opened beside the idle loop's longest gap over as long a time, measured in the same run.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "application/features/sharing/view/share_file_flow.h"
#include "bench/bench_main.h"
#include "bench/bench_support.h"
#include "crypto/primitives/default_crypto_backend.h"
#include "link/share/share_file.h"
#include "tests/support/temp_dir.h"

using namespace ostrel;

namespace {

constexpr std::size_t kMiB = 1024 * 1024;
constexpr std::size_t kMediaBytes = 300 * kMiB;
constexpr const char* kPassword = "a share file's password";

// In a child: seals a share file with one 300 MiB attachment and writes it to `path`.
int sealChild(const char* path) {
    int argc = 1;
    char name[] = "seal";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    auto backend = std::make_shared<crypto::DefaultCryptoBackend>();
    link::SharePayload payload;
    payload.nodes.push_back(link::ShareNode{.name = "Scans", .type = "secret"});
    Bytes media(kMediaBytes);
    for (std::size_t i = 0; i < media.size(); ++i) media[i] = static_cast<std::uint8_t>(i * 131 + (i >> 12));
    std::vector<link::ShareAttachment> attachments;
    attachments.push_back({"0123456789abcdef0123456789abcdef", link::Json{{"mime", "image/png"}}, std::move(media)});
    const Bytes file = bench::await(link::ShareFile::seal(std::move(attachments), backend, crypto::PasswordSecret(kPassword), payload));
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    return out ? 0 : 1;
}

// In a child: opens the file and prints the rise of the high-water mark (KiB), the file's
// size (bytes), the loop's longest gap and the idle loop's (ms), and the open's time (ms).
int openChild(const char* path) {
    int argc = 1;
    char name[] = "open";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    keepFreedMemoryForReuse();  // as the program runs
    auto backend = std::make_shared<crypto::DefaultCryptoBackend>();
    const long baseline = bench::highWaterKiB();
    QElapsedTimer clock;
    clock.start();
    double gapMs = 0;
    auto opening = [&]() -> QCoro::Task<std::size_t> {
        QCoro::Task<ShareFileRead> reading = readShareFile(QString::fromUtf8(path));
        ShareFileRead read = co_await std::move(reading);
        if (!read.bytes) co_return std::size_t{0};
        QCoro::Task<link::ShareFileContents> decrypting = link::ShareFile::open(backend, read.bytes, crypto::PasswordSecret(kPassword));
        read.bytes.reset();
        const link::ShareFileContents contents = co_await std::move(decrypting);
        co_return contents.attachments.empty() ? std::size_t{0} : contents.attachments.front().bytes.size();
    };
    const std::size_t opened = bench::await(opening(), &gapMs);
    const double openMs = static_cast<double>(clock.nsecsElapsed()) / 1e6;
    const long peak = bench::highWaterKiB();
    const bench::IdleGaps idle = bench::idleLoopGapsFor(openMs);
    if (opened != kMediaBytes) return 1;
    std::cout << peak - baseline << ' ' << std::filesystem::file_size(path) << ' ' << gapMs << ' ' << idle.longestMs
              << ' ' << openMs << std::endl;
    return 0;
}

void BM_ShareFileOpen300MiB(benchmark::State& state) {
    test::TempDir dir;
    const QString file = QString::fromStdString((dir.path() / "big.ostrel").string());
    QProcess sealing;
    sealing.start(QCoreApplication::applicationFilePath(), {"--seal-child", file});
    sealing.waitForFinished(600000);
    if (sealing.exitCode() != 0) {
        state.SkipWithError("sealing the share file failed");
        return;
    }
    double peakKiB = 0, fileBytes = 0, gapMs = 0, idleMs = 0, openMs = 0;
    for (auto _ : state) {
        QProcess child;
        child.start(QCoreApplication::applicationFilePath(), {"--open-child", file});
        child.waitForFinished(600000);
        std::istringstream out(child.readAllStandardOutput().toStdString());
        if (!(out >> peakKiB >> fileBytes >> gapMs >> idleMs >> openMs)) {
            state.SkipWithError("opening the share file failed");
            return;
        }
    }
    state.counters["file_MiB"] = fileBytes / kMiB;
    state.counters["peak_MiB"] = peakKiB / 1024.0;
    state.counters["peak_per_file"] = peakKiB * 1024.0 / fileBytes;
    state.counters["open_ms"] = openMs;
    state.counters["loop_gap_ms"] = gapMs;
    state.counters["idle_loop_gap_ms"] = idleMs;
}
BENCHMARK(BM_ShareFileOpen300MiB)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
    if (argc > 2 && std::strcmp(argv[1], "--seal-child") == 0) return sealChild(argv[2]);
    if (argc > 2 && std::strcmp(argv[1], "--open-child") == 0) return openChild(argv[2]);
    QCoreApplication app(argc, argv);
    return bench::runBenchmarks(argc, argv);
}
