// Download + verify of a large artefact from a loopback server through
// DownloadManager, and press-to-running through the install controller the
// window uses (download, digest, install, record, start), against `curl -s -o`
// alone and `curl` followed by `sha256sum`, in the same run. Each transfer runs
// in a child process so its peak memory (maximum resident set) is its own.
//
//   download_bench [SIZE_MIB ...]        default: 64 1024
//   download_bench --drops [SIZE_MIB]    a server that drops every 100 MiB vs an undisturbed one
//
// The artefact is served by nginx where it is installed (else by a server in
// this process). Prints one line per size and tool: median wall time of five
// alternated runs, MiB/s,
// peak memory, and the ratio to curl alone.

#include <unistd.h>

#include <algorithm>
#include <map>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>
#include <openssl/evp.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "bench_support.h"
#include "child_process.h"
#include "core/download/download_manager.h"
#include "core/installer/install_controller.h"
#include "core/platform/os.h"
#include "core/storage/installed_apps_store.h"
#include "core/storage/preference_store.h"
#ifdef DOWNLOAD_BENCH_NGINX
#include "support/static_server.h"
#endif

namespace {

using ostrel::bench::artefactBlock;
using ostrel::bench::digestOf;
using ostrel::bench::kBlock;
using ostrel::bench::Run;
using ostrel::bench::spawnAndWait;

// The artefact block, beginning as a script that ends at once: what the
// install run starts is the installed file.
std::string startableBlock() {
    std::string b = artefactBlock();
    const std::string line = "#!/bin/true\n";
    b.replace(0, line.size(), line);
    return b;
}

// Child mode: one verified download through the app's own manager.
int fetch(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QString url = argv[2], digest = argv[3], folder = argv[4];
    ostrel::DownloadFolders folders{[folder]() -> std::optional<QString> { return folder; },
                                    [folder] { return folder; }, [folder] { return folder; }};
    ostrel::DownloadManager manager(folders);
    int result = -1;
    auto run = [](ostrel::DownloadManager& m, QString u, QString d, int& out) -> QCoro::Task<> {
        try {
            ostrel::DownloadPlan plan{u, QStringLiteral("artefact.bin"), d};
            co_await m.download(std::move(plan), std::make_shared<ostrel::CancelToken>(),
                                [](const ostrel::DownloadProgress&) {});
            out = 0;
        } catch (const std::exception& e) {
            std::fprintf(stderr, "download failed: %s\n", e.what());
            out = 1;
        }
    };
    auto task = run(manager, url, digest, result);
    while (result < 0) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return result;
}

// Child mode: "Встановити" pressed to the program started, through the same
// controller the window uses; the home folder (and so the place the program
// goes) is inside the work folder, beside the downloads, as on a usual disk.
int install(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QString url = argv[2], digest = argv[3], folder = argv[4];
    qputenv("HOME", QFile::encodeName(folder));
    ostrel::DownloadFolders folders{[folder]() -> std::optional<QString> { return folder; },
                                    [folder] { return folder; }, [folder] { return folder; }};
    auto container = std::make_shared<ostrel::ProviderContainer>(std::vector<ostrel::Override>{
        ostrel::currentOsProvider.overrideWithValue(ostrel::OsFamily::linux),
        ostrel::installedAppsStoreProvider.overrideWithValue(
            std::make_shared<ostrel::InstalledAppsStore>(std::make_shared<ostrel::InMemoryPreferenceStore>())),
        ostrel::downloadManagerProvider.overrideWithValue(std::make_shared<ostrel::DownloadManager>(folders)),
    });
    ostrel::PlatformRelease release;
    release.version = "1.0.0";
    release.sizeBytes = std::stoll(argv[5]);
    release.downloadUrl = url;
    release.sha256 = digest;
    release.installerKind = ostrel::InstallerKind::appimage;
    release.installedAppPath = QStringLiteral("~/apps/Bench.AppImage");
    // Only the installed file itself is ever started: the artefact opens as a script that ends at once.
    release.launchExecutable = release.installedAppPath;
    ostrel::AppEntry entry;
    entry.id = "bench";
    entry.name = "Bench";
    entry.platforms.append({"linux", release});
    auto watch = container->listen(ostrel::installControllerProvider(entry), [](const ostrel::InstallState&) {}, true);
    ostrel::InstallController& controller = container->notifier(ostrel::installControllerProvider(entry));
    bool done = false;
    auto run = [](ostrel::InstallController& c, bool& finished) -> QCoro::Task<> {
        co_await c.startInstall();
        finished = true;
    };
    auto task = run(controller, done);
    while (!done) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    const ostrel::InstallState state = controller.state();
    if (const auto* idle = std::get_if<ostrel::InstallIdle>(&state); idle && idle->installed) return 0;
    std::fprintf(stderr, "install failed: %s\n", ostrel::toString(state).toUtf8().constData());
    return 1;
}

}  // namespace

// Resumed downloads: the same file, undisturbed and through a server that
// closes the connection after every 100 MiB it sends; bytes sent and time.
int drops(const char* self, size_t mib) {
    const std::string b = artefactBlock();
    std::atomic<uint64_t> sent{0};
    httplib::Server server;
    server.Get(R"(/(plain|dropping)/(\d+))", [&](const httplib::Request& req, httplib::Response& res) {
        const bool dropping = req.matches[1] == "dropping";
        const size_t size = std::stoul(req.matches[2]) * kBlock;
        res.set_header("ETag", "\"bench\"");
        auto count = std::make_shared<size_t>(0);
        res.set_content_provider(size, "application/octet-stream",
                                 [&b, &sent, count, dropping](size_t offset, size_t length, httplib::DataSink& sink) {
                                     constexpr size_t every = 100 * kBlock;
                                     if (dropping && *count >= every) return false;
                                     const size_t at = offset % kBlock;
                                     size_t n = std::min(length, kBlock - at);
                                     if (dropping) n = std::min(n, every - *count);
                                     if (!sink.write(b.data() + at, n)) return false;
                                     *count += n;
                                     sent += n;
                                     return true;
                                 });
    });
    const int port = server.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    QTemporaryDir work(QDir::tempPath() + "/download-bench-XXXXXX");
    const std::string digest = digestOf(b, mib);
    std::printf("%-8s %-22s %9s %14s %9s\n", "size", "server", "seconds", "bytes sent", "x size");
    // Alternated three times (the disk's write-back favours whoever goes first); medians.
    std::map<std::string, std::vector<std::pair<double, uint64_t>>> runs;
    for (int rep = 0; rep < 3; ++rep) {
        for (const char* kind : {"dropping", "plain"}) {
            const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/" + kind + "/" + std::to_string(mib);
            sent = 0;
            const Run run = spawnAndWait({self, "--fetch", url, digest, work.path().toStdString()});
            if (run.status != 0) return 1;
            runs[kind].emplace_back(run.seconds, sent.load());
        }
    }
    for (auto& [kind, list] : runs) std::sort(list.begin(), list.end());
    const double plainSeconds = runs["plain"][1].first;
    for (const char* kind : {"plain", "dropping"}) {
        const auto [seconds, bytes] = runs[kind][1];
        std::printf("%-8s %-22s %9.3f %14llu %9.3f   (%.2f x undisturbed time)\n", (std::to_string(mib) + "M").c_str(),
                    kind, seconds, static_cast<unsigned long long>(bytes),
                    static_cast<double>(bytes) / static_cast<double>(mib * kBlock), seconds / plainSeconds);
    }
    server.stop();
    serving.join();
    return 0;
}

int main(int argc, char** argv) {
    if (argc == 5 && std::string(argv[1]) == "--fetch") return fetch(argc, argv);
    if (argc == 6 && std::string(argv[1]) == "--install") return install(argc, argv);
    if (argc >= 2 && std::string(argv[1]) == "--drops") return drops(argv[0], argc >= 3 ? std::stoul(argv[2]) : 1024);

    std::vector<size_t> sizes;
    for (int i = 1; i < argc; ++i) sizes.push_back(std::stoul(argv[i]));
    if (sizes.empty()) sizes = {64, 1024};

    const std::string b = startableBlock();
    // The artefact comes from nginx where there is one (a static server as the
    // studio's would be, its sending done by the kernel), else from a server
    // in this process.
#ifdef DOWNLOAD_BENCH_NGINX
    ostrel::test::StaticServer nginx;
#endif
    httplib::Server server;
    server.Get(R"(/artefact/(\d+))", [&](const httplib::Request& req, httplib::Response& res) {
        const size_t mib = std::stoul(req.matches[1]);
        res.set_content_provider(mib * kBlock, "application/octet-stream",
                                 [&b](size_t offset, size_t length, httplib::DataSink& sink) {
                                     const size_t at = offset % kBlock;
                                     return sink.write(b.data() + at, std::min(length, kBlock - at));
                                 });
    });
    const int port = server.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const auto urlFor = [&](size_t mib) {
#ifdef DOWNLOAD_BENCH_NGINX
        if (nginx.running()) {
            const QString name = QStringLiteral("/artefact-%1.AppImage").arg(mib);
            if (!QFile::exists(nginx.root() + name)) {
                QFile file(nginx.root() + name);
                file.open(QIODevice::WriteOnly);
                for (size_t i = 0; i < mib; ++i) file.write(b.data(), static_cast<qint64>(kBlock));
            }
            return nginx.url(name).toStdString();
        }
#endif
        return "http://127.0.0.1:" + std::to_string(port) + "/artefact/" + std::to_string(mib);
    };
#ifdef DOWNLOAD_BENCH_NGINX
    std::printf("server: %s\n", nginx.running() ? "nginx" : "in-process (no nginx)");
#endif

    QTemporaryDir work(QDir::tempPath() + "/download-bench-XXXXXX");
    const std::string dir = work.path().toStdString();
    std::printf("%-8s %-22s %9s %9s %9s %11s %8s\n", "size", "tool", "seconds", "cpu s", "MiB/s", "peak KiB",
                "x curl");
    for (const size_t mib : sizes) {
        const std::string url = urlFor(mib);
        const std::string digest = digestOf(b, mib);
        const std::string curlOut = dir + "/curl.bin";
        const std::vector<std::pair<std::string, std::vector<std::string>>> tools = {
            {"curl -s -o", {"curl", "-s", "-o", curlOut, url}},
            {"curl + sha256sum", {"sh", "-c", "curl -s -o \"$1\" \"$2\" && sha256sum \"$1\" >/dev/null", "sh", curlOut, url}},
            {"DownloadManager", {argv[0], "--fetch", url, digest, dir}},
            {"install to running", {argv[0], "--install", url, digest, dir, std::to_string(mib * kBlock)}},
        };
        // Interleaved rounds; before each run the last one's written pages go to
        // the disk, so no run pays for the write-back of another.
        constexpr int kRounds = 5;
        std::vector<std::vector<Run>> runs(tools.size());
        for (int round = 0; round < kRounds; ++round) {
            for (size_t t = 0; t < tools.size(); ++t) {
                ::sync();
                runs[t].push_back(spawnAndWait(tools[t].second));
                if (runs[t].back().status != 0) {
                    std::fprintf(stderr, "%s failed (%d)\n", tools[t].first.c_str(), runs[t].back().status);
                    return 1;
                }
                // Every tool starts from the same state: none finds its own earlier output to replace.
                std::remove(curlOut.c_str());
                QFile::remove(QString::fromStdString(dir) + "/apps/Bench.AppImage");
                QDir(work.path() + "/OstrelCentre/downloads").removeRecursively();
            }
        }
        double curlSeconds = 0;
        for (size_t t = 0; t < tools.size(); ++t) {
            std::sort(runs[t].begin(), runs[t].end(), [](const Run& a, const Run& c) { return a.seconds < c.seconds; });
            const Run median = runs[t][kRounds / 2];
            const std::string& name = tools[t].first;
            if (name == "curl -s -o") curlSeconds = median.seconds;
            std::printf("%-8s %-22s %9.3f %9.3f %9.0f %11ld %8.2f\n", (std::to_string(mib) + "M").c_str(),
                        name.c_str(), median.seconds, median.cpuSeconds, static_cast<double>(mib) / median.seconds,
                        median.peakKiB, median.seconds / curlSeconds);
        }
        QDir(work.path() + "/OstrelCentre/downloads").removeRecursively();
    }
    server.stop();
    serving.join();
    return 0;
}
