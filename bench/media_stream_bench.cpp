// The media stream server and the attacher's store path on large files:
// - 256 MiB served over loopback with "bytes=0-", beside the floor of opening the same
//   bytes as raw 64 KiB XChaCha20-Poly1305 boxes in the same run (target: ratio >= 0.7);
//   the server's resident memory growth while it streams (target: < 4 MiB);
// - a seek to the middle (target: at most two chunks decrypted);
// - attaching 256 MiB: peak memory beyond the one plaintext copy the caller holds
//   (target: a constant, not another copy). Measured in a child process of its own, so
//   that its high-water mark is this step's alone.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QUrl>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "application/data/database/ostrel_database.h"
#include "application/data/media/encrypted_file_store.h"
#include "application/data/media/media_repository.h"
#include "application/data/media/media_stream_server.h"
#include "application/data/repositories/open_node.h"
#include "application/features/media/media_attacher.h"
#include "bench/bench_main.h"
#include "bench/bench_support.h"
#include "crypto/primitives/chunked_cipher.h"
#include "crypto/primitives/default_crypto_backend.h"
#include "tests/application/features/media/silent_media_source.h"
#include "tests/support/temp_dir.h"

using namespace ostrel;

namespace {

constexpr std::size_t kMiB = 1024 * 1024;
constexpr std::size_t kFileBytes = 256 * kMiB;
constexpr const char* kId = "0123456789abcdef0123456789abcdef";

double residentMiB() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / kMiB;
}

Bytes filled(std::size_t n) {
    Bytes out(n);
    for (std::size_t i = 0; i < n; i += 4096) out[i] = static_cast<std::uint8_t>(i >> 12);
    return out;
}

// One stored 256 MiB attachment, made once for the stream benchmarks.
struct Stored {
    test::TempDir dir;
    crypto::DefaultCryptoBackend backend;
    EncryptedFileStore files{dir / "media", backend};
    crypto::SecureBytes nodeKey{backend.randomBytes(32)};
    StoredMedia media;
    Stored() { media = files.store(kId, "video/mp4", nodeKey, filled(kFileBytes)); }
};

Stored& stored() {
    static Stored instance;
    return instance;
}

// Reads the whole answer and throws it away; samples resident memory as it goes.
struct Fetched {
    std::uint64_t bodyBytes = 0;
    double peakResidentMiB = 0;
};

// A player runs in a process of its own: the client reads on a thread of its own with a
// blocking socket, so the server's event loop does only the server's work.
Fetched fetch(const std::string& url, const std::string& range) {
    const QUrl parsed(QString::fromStdString(url));
    Fetched out;
    QEventLoop loop;
    std::thread client([&] {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(parsed.port()));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
            const std::string request =
                "GET " + parsed.path().toStdString() + " HTTP/1.1\r\nRange: " + range + "\r\n\r\n";
            (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
            std::vector<char> buffer(256 * 1024);
            bool inBody = false;
            std::string head;
            std::uint64_t sinceSample = 0;
            while (true) {
                const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
                if (n <= 0) break;
                if (!inBody) {
                    head.append(buffer.data(), static_cast<std::size_t>(n));
                    const std::size_t end = head.find("\r\n\r\n");
                    if (end == std::string::npos) continue;
                    inBody = true;
                    out.bodyBytes += head.size() - end - 4;
                    continue;
                }
                out.bodyBytes += static_cast<std::uint64_t>(n);
                sinceSample += static_cast<std::uint64_t>(n);
                if (sinceSample > 8 * kMiB) {
                    sinceSample = 0;
                    out.peakResidentMiB = std::max(out.peakResidentMiB, residentMiB());
                }
            }
        }
        ::close(fd);
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    loop.exec();
    client.join();
    return out;
}

// The floor: every 64 KiB box of a 256 MiB file opened bare, one after another.
double rawOpenSeconds(crypto::CryptoBackend& backend, const crypto::SecureBytes& key) {
    const Bytes plain(crypto::ChunkedCipher::kChunkSize, 1);
    const Bytes aad = crypto::ChunkedCipher::chunkAad(kId, 1, false);
    const Bytes box = backend.aeadEncrypt(plain, key, aad);
    QElapsedTimer clock;
    clock.start();
    for (std::size_t i = 0; i < kFileBytes / crypto::ChunkedCipher::kChunkSize; ++i) {
        benchmark::DoNotOptimize(backend.aeadDecrypt(box, key, aad));
    }
    return static_cast<double>(clock.nsecsElapsed()) / 1e9;
}

void BM_StreamWholeFileBesideRawOpen(benchmark::State& state) {
    Stored& s = stored();
    MediaStreamServer server(s.backend);
    const std::string url = server.serve(s.files.pathOf(s.media.fileName), kId, s.files.unwrapKey(s.media, s.nodeKey),
                                         "video/mp4");
    double floorSeconds = 0, streamSeconds = 0, growth = 0;
    double bestFloor = 0, bestStream = 0;
    std::vector<double> pairRatios;
    for (auto _ : state) {
        const double floor = rawOpenSeconds(s.backend, s.nodeKey);
        floorSeconds += floor;
        bestFloor = bestFloor == 0 ? floor : std::min(bestFloor, floor);
        const double before = residentMiB();
        QElapsedTimer clock;
        clock.start();
        const Fetched got = fetch(url, "bytes=0-");
        const double stream = static_cast<double>(clock.nsecsElapsed()) / 1e9;
        streamSeconds += stream;
        bestStream = bestStream == 0 ? stream : std::min(bestStream, stream);
        pairRatios.push_back(floor / stream);
        if (got.bodyBytes != kFileBytes) state.SkipWithError("short body");
        growth = std::max(growth, got.peakResidentMiB - before);
    }
    const double n = static_cast<double>(state.iterations());
    const double gb = static_cast<double>(kFileBytes) / 1e9;
    state.counters["stream_GBps"] = gb * n / streamSeconds;
    state.counters["floor_GBps"] = gb * n / floorSeconds;
    state.counters["ratio"] = floorSeconds / streamSeconds;
    // The quickest run of each beside the other: on a shared machine a neighbour's burst
    // slows one side of a pair at random, and the best of several runs is the least touched.
    state.counters["best_ratio"] = bestFloor / bestStream;
    // Each floor and the stream right after it share the machine's mood of the moment: the
    // middle one of those pairs' ratios is the least moved by a burst on either side.
    std::sort(pairRatios.begin(), pairRatios.end());
    state.counters["median_pair_ratio"] = pairRatios.empty() ? 0 : pairRatios[pairRatios.size() / 2];
    state.counters["rss_growth_MiB"] = growth;
}
BENCHMARK(BM_StreamWholeFileBesideRawOpen)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_StreamSeekToMiddle(benchmark::State& state) {
    Stored& s = stored();
    MediaStreamServer server(s.backend);
    const std::string url = server.serve(s.files.pathOf(s.media.fileName), kId, s.files.unwrapKey(s.media, s.nodeKey),
                                         "video/mp4");
    fetch(url, "bytes=0-0");  // the length is learnt once per registration
    std::uint64_t chunks = 0;
    const std::uint64_t middle = kFileBytes / 2 - 100;
    for (auto _ : state) {
        const std::uint64_t before = server.chunksDecrypted();
        fetch(url, "bytes=" + std::to_string(middle) + "-" + std::to_string(middle + 199));
        chunks = std::max(chunks, server.chunksDecrypted() - before);
    }
    state.counters["chunks_per_seek"] = static_cast<double>(chunks);
}
BENCHMARK(BM_StreamSeekToMiddle)->Unit(benchmark::kMicrosecond);

// In the child: attach 256 MiB through the attacher and print how far the high-water
// mark rose beyond the plaintext the caller held.
int attachChild() {
    int argc = 1;
    char name[] = "attach";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    test::TempDir dir;
    crypto::DefaultCryptoBackend backend;
    auto db = OstrelDatabase::open(dir.path());
    db->connection().exec("INSERT INTO nodes (id, payload) VALUES ('aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa', x'00')");
    EncryptedFileStore files(dir / "media", backend);
    MediaRepository repository(*db, files, backend);
    MediaStreamServer server(backend);
    test::SilentMediaSource source;
    auto node = std::make_shared<OpenNode>();
    node->id = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";
    node->key = crypto::SecureBytes(backend.randomBytes(32));
    MediaAttacher attacher(repository, server, source, [node](const std::string&) { return node; });

    Bytes plaintext = filled(kFileBytes);
    std::memset(plaintext.data(), 3, plaintext.size());  // every page resident
    const long baseline = bench::highWaterKiB();
    auto result = bench::await(attacher.attachBytes(std::move(plaintext), "f1", node->id));
    const long peak = bench::highWaterKiB();
    std::cout << (result ? peak - baseline : -1) << std::endl;
    return 0;
}

void BM_AttachPeakBeyondOneCopy(benchmark::State& state) {
    long extraKiB = 0;
    for (auto _ : state) {
        QProcess child;
        child.start(QCoreApplication::applicationFilePath(), {"--attach-child"});
        child.waitForFinished(300000);
        extraKiB = child.readAllStandardOutput().trimmed().toLong();
    }
    state.counters["file_MiB"] = static_cast<double>(kFileBytes) / kMiB;
    state.counters["peak_beyond_file_MiB"] = static_cast<double>(extraKiB) / 1024.0;
}
BENCHMARK(BM_AttachPeakBeyondOneCopy)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--attach-child") == 0) return attachChild();
    QCoreApplication app(argc, argv);
    return bench::runBenchmarks(argc, argv);
}
