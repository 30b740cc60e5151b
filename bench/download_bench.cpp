// Download + verify of a large artefact from a loopback server through
// DownloadManager, against `curl -s -o` alone and `curl` followed by
// `sha256sum`, in the same run. Each transfer runs in a child process so its
// peak memory (maximum resident set) is its own.
//
//   download_bench [SIZE_MIB ...]        default: 64 1024
//
// Prints one line per size and tool: median wall time of three runs, MiB/s,
// peak memory, and the ratio to curl alone.

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>
#include <openssl/evp.h>

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include "core/download/download_manager.h"

extern char** environ;

namespace {

constexpr size_t kBlock = 1 << 20;

std::string block() {
    std::string b(kBlock, '\0');
    for (size_t i = 0; i < kBlock; ++i) b[i] = static_cast<char>((i * 2654435761u) >> 13);
    return b;
}

std::string digestOf(const std::string& b, size_t mib) {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
    for (size_t i = 0; i < mib; ++i) EVP_DigestUpdate(ctx, b.data(), b.size());
    unsigned char out[32];
    unsigned int n = 0;
    EVP_DigestFinal_ex(ctx, out, &n);
    EVP_MD_CTX_free(ctx);
    static const char* hex = "0123456789abcdef";
    std::string s;
    for (unsigned int i = 0; i < n; ++i) {
        s.push_back(hex[out[i] >> 4]);
        s.push_back(hex[out[i] & 15]);
    }
    return s;
}

struct Run {
    double seconds;
    long peakKiB;
    int status;
    double cpuSeconds;
};

Run spawnAndWait(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return {0, 0, -1, 0};
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                       static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    return {seconds, usage.ru_maxrss, WIFEXITED(status) ? WEXITSTATUS(status) : 128, cpu};
}

// Child mode: one verified download through the app's own manager.
int fetch(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QString url = argv[2], digest = argv[3], folder = argv[4];
    ostrel::DownloadFolders folders{[folder]() -> std::optional<QString> { return folder; },
                                    [folder] { return folder; }, [folder] { return folder; }};
    ostrel::DownloadManager manager(folders);
    int result = 1;
    auto run = [&]() -> QCoro::Task<> {
        try {
            co_await manager.download(url, "artefact.bin", digest, std::make_shared<ostrel::CancelToken>(),
                                      [](const ostrel::DownloadProgress&) {});
            result = 0;
        } catch (const std::exception& e) {
            std::fprintf(stderr, "download failed: %s\n", e.what());
        }
        QCoreApplication::quit();
    };
    auto task = run();
    if (result != 0) app.exec();
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::string(argv[1]) == "--fetch") return fetch(argc, argv);

    std::vector<size_t> sizes;
    for (int i = 1; i < argc; ++i) sizes.push_back(std::stoul(argv[i]));
    if (sizes.empty()) sizes = {64, 1024};

    const std::string b = block();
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

    QTemporaryDir work(QDir::tempPath() + "/download-bench-XXXXXX");
    const std::string dir = work.path().toStdString();
    std::printf("%-8s %-22s %9s %9s %9s %11s %8s\n", "size", "tool", "seconds", "cpu s", "MiB/s", "peak KiB",
                "x curl");
    for (const size_t mib : sizes) {
        const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/artefact/" + std::to_string(mib);
        const std::string digest = digestOf(b, mib);
        const std::string curlOut = dir + "/curl.bin";
        const std::vector<std::pair<std::string, std::vector<std::string>>> tools = {
            {"curl -s -o", {"curl", "-s", "-o", curlOut, url}},
            {"curl + sha256sum", {"sh", "-c", "curl -s -o \"$1\" \"$2\" && sha256sum \"$1\" >/dev/null", "sh", curlOut, url}},
            {"DownloadManager", {argv[0], "--fetch", url, digest, dir}},
        };
        double curlSeconds = 0;
        for (const auto& [name, command] : tools) {
            std::vector<Run> runs;
            for (int i = 0; i < 3; ++i) {
                runs.push_back(spawnAndWait(command));
                if (runs.back().status != 0) {
                    std::fprintf(stderr, "%s failed (%d)\n", name.c_str(), runs.back().status);
                    return 1;
                }
                std::remove(curlOut.c_str());
            }
            std::sort(runs.begin(), runs.end(), [](const Run& a, const Run& c) { return a.seconds < c.seconds; });
            const Run median = runs[1];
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
