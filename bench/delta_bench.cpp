// Updates built from the installed version's blocks against the full
// download, both through DownloadManager from a loopback nginx serving the
// files and their block maps from a folder. The new versions have 1 %, 5 %
// and 30 % of their bytes changed (half of the changes replace bytes, half
// insert them, in 16 places), and one is unchanged. Bytes are counted from
// nginx's log (what it sent: the map and the ranges). Each transfer runs in a
// child process so its time and peak memory are its own.
//
//   delta_bench [SIZE_MIB ...] [--changed PERCENT]    default: 64 1024; 0, 1, 5 and 30 %
//
// Prints one line per size and change: bytes fetched (and the map's share),
// against the changed share + 2 % of the file; median wall time of three runs
// of each, interleaved, and the ratio to the full download.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "child_process.h"
#include "core/common/sha256.h"
#include "core/download/block_map.h"
#include "core/download/download_manager.h"
#include "support/static_server.h"

namespace {

using ostrel::bench::Run;
using ostrel::bench::spawnAndWait;

constexpr int64_t kMiB = 1 << 20;
constexpr int kPlaces = 16;

// Child mode: one verified download; with a local file and a map, an update.
int get(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QString url = argv[2], digest = argv[3], folder = argv[4];
    const int64_t size = std::stoll(argv[5]);
    std::optional<ostrel::DeltaSource> delta;
    if (argc == 8) delta = ostrel::DeltaSource{argv[6], argv[7]};
    ostrel::DownloadFolders folders{[folder]() -> std::optional<QString> { return folder; },
                                    [folder] { return folder; }, [folder] { return folder; }};
    ostrel::DownloadManager manager(folders);
    int result = -1;
    auto run = [](ostrel::DownloadManager& m, QString u, QString d, int64_t s, std::optional<ostrel::DeltaSource> from,
                  int& out) -> QCoro::Task<> {
        try {
            ostrel::DownloadPlan plan{u, QStringLiteral("artefact.bin"), d, s, {}, from};
            auto verified = co_await m.downloadVerified(std::move(plan), std::make_shared<ostrel::CancelToken>(),
                                                        [](const ostrel::DownloadProgress&) {});
            out = 0;
        } catch (const std::exception& e) {
            std::fprintf(stderr, "download failed: %s\n", e.what());
            out = 1;
        }
    };
    auto task = run(manager, url, digest, size, delta, result);
    while (result < 0) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return result;
}

QByteArray randomBytes(int64_t size, uint64_t seed) {
    QByteArray out(size, Qt::Uninitialized);
    uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
    auto* words = reinterpret_cast<uint64_t*>(out.data());
    for (int64_t i = 0; i < size / 8; ++i) {
        x ^= x >> 12;
        x ^= x << 25;
        x ^= x >> 27;
        words[i] = x * 0x2545F4914F6CDD1Dull;
    }
    for (int64_t i = size / 8 * 8; i < size; ++i) out[i] = static_cast<char>(i);
    return out;
}

// Written a MiB at a time: the benchmark's own memory stays small, and so
// does that of the children it starts (a spawned child begins with its
// parent's resident set).
void writeRandom(const QString& path, int64_t size) {
    QFile out(path);
    out.open(QIODevice::WriteOnly | QIODevice::Truncate);
    for (int64_t at = 0; at < size; at += kMiB) out.write(randomBytes(std::min(kMiB, size - at), 1 + at / kMiB));
}

// Copies [from, to) of one open file to another.
void copyRange(QFile& in, int64_t from, int64_t to, QFile& out) {
    in.seek(from);
    for (int64_t at = from; at < to; at += kMiB) out.write(in.read(std::min(kMiB, to - at)));
}

// The old file with `share` of its size changed in kPlaces places, every
// other one replacing bytes and the rest inserting them; written to path.
void writeChanged(const QString& oldPath, double share, const QString& path) {
    QFile in(oldPath), out(path);
    in.open(QIODevice::ReadOnly);
    out.open(QIODevice::WriteOnly | QIODevice::Truncate);
    const int64_t size = in.size();
    const int64_t each = static_cast<int64_t>(static_cast<double>(size) * share) / kPlaces;
    int64_t at = 0;
    for (int i = 0; i < kPlaces && each > 0; ++i) {
        const int64_t place = (2 * i + 1) * size / (2 * kPlaces);
        copyRange(in, at, place, out);
        for (int64_t done = 0; done < each; done += kMiB) out.write(randomBytes(std::min(kMiB, each - done), 1000 * (i + 1) + done / kMiB));
        at = i % 2 == 0 ? place + each : place;  // replaced, or inserted
    }
    copyRange(in, at, size, out);
}

QString digestOf(const QString& path) {
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    ostrel::Sha256 hash;
    while (!file.atEnd()) hash.update(file.read(4 * kMiB));
    return hash.finalHex();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 6 && std::string(argv[1]) == "--get") return get(argc, argv);
    QCoreApplication app(argc, argv);
    std::vector<int64_t> sizes;
    std::vector<double> shares = {0.0, 0.01, 0.05, 0.30};
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--changed" && i + 1 < argc) shares = {std::stod(argv[++i]) / 100};
        else sizes.push_back(std::stoll(argv[i]));
    }
    if (sizes.empty()) sizes = {64, 1024};

    ostrel::test::StaticServer server;
    if (!server.running()) {
        std::fprintf(stderr, "delta_bench needs nginx: %s\n", server.problem().toUtf8().constData());
        return 1;
    }
    QTemporaryDir work(QDir::tempPath() + "/delta-bench-XXXXXX");
    const std::string dir = work.path().toStdString();
    std::printf("%-6s %-9s %12s %12s %9s %8s %8s %9s %9s %7s %10s %10s %8s\n", "size", "change", "changed B",
                "fetched B", "map B", "fetch %", "bound %", "delta s", "full s", "x full", "delta KiB",
                "full KiB", "map s");
    for (const int64_t mib : sizes) {
        const int64_t size = mib * kMiB;
        const QString oldPath = work.path() + "/installed.AppImage";
        writeRandom(oldPath, size);
        for (const double share : shares) {
            const QString name = QStringLiteral("app-%1-%2.bin").arg(mib).arg(static_cast<int>(share * 100));
            const QString file = server.root() + "/" + name;
            writeChanged(oldPath, share, file);
            const auto mapStart = std::chrono::steady_clock::now();
            ostrel::writeBlockMapFile(file);
            const double mapSeconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - mapStart).count();
            const int64_t newSize = QFileInfo(file).size();
            const int64_t mapSize = QFileInfo(file + ".blockmap").size();
            const std::string url = server.url("/" + name).toStdString();
            const std::string digest = digestOf(file).toStdString();
            const int64_t changed = static_cast<int64_t>(static_cast<double>(size) * share) / kPlaces * kPlaces;

            std::vector<Run> delta, full;
            std::vector<int64_t> fetched;
            for (int round = 0; round < 3; ++round) {
                const qsizetype before = server.requests().size();
                delta.push_back(spawnAndWait({argv[0], "--get", url, digest, dir, std::to_string(newSize),
                                              oldPath.toStdString(), url + ".blockmap"}));
                int64_t sent = 0;
                bool wholeFile = false;
                const auto requests = server.requests();
                for (qsizetype i = before; i < requests.size(); ++i) {
                    sent += requests[i].bytes;
                    wholeFile = wholeFile || (requests[i].range.isEmpty() && !requests[i].path.endsWith(".blockmap"));
                }
                if (wholeFile) std::fprintf(stderr, "%s: the update fell back to the full download\n", qPrintable(name));
                fetched.push_back(sent);
                QFile::remove(work.path() + "/OstrelCentre/downloads/artefact.bin");
                full.push_back(spawnAndWait({argv[0], "--get", url, digest, dir, std::to_string(newSize)}));
                QFile::remove(work.path() + "/OstrelCentre/downloads/artefact.bin");
                if (delta.back().status != 0 || full.back().status != 0) {
                    std::fprintf(stderr, "a transfer failed: update %d, full download %d\n", delta.back().status, full.back().status);
                    return 1;
                }
            }
            const auto bySeconds = [](const Run& a, const Run& b) { return a.seconds < b.seconds; };
            std::sort(delta.begin(), delta.end(), bySeconds);
            std::sort(full.begin(), full.end(), bySeconds);
            std::sort(fetched.begin(), fetched.end());
            const double fetchedShare = 100.0 * static_cast<double>(fetched[1]) / static_cast<double>(newSize);
            const double bound = 100.0 * (static_cast<double>(changed) / static_cast<double>(size) + 0.02) +
                                 100.0 * static_cast<double>(mapSize) / static_cast<double>(newSize);
            std::printf("%-6s %-9s %12lld %12lld %9lld %8.2f %8.2f %9.3f %9.3f %7.2f %10ld %10ld %8.3f\n",
                        (std::to_string(mib) + "M").c_str(),
                        share == 0 ? "unchanged" : (std::to_string(static_cast<int>(share * 100)) + " %").c_str(),
                        static_cast<long long>(changed), static_cast<long long>(fetched[1]),
                        static_cast<long long>(mapSize), fetchedShare, bound, delta[1].seconds, full[1].seconds,
                        delta[1].seconds / full[1].seconds, delta[1].peakKiB, full[1].peakKiB, mapSeconds);
            std::fflush(stdout);
            QFile::remove(file);
            QFile::remove(file + ".blockmap");
        }
        QFile::remove(oldPath);
    }
    return 0;
}
