#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <QString>

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace ostrel::test {

// A real HTTP server on 127.0.0.1 with a port from the OS, run on its own
// thread, answering with scripted handlers and recording what they were sent.
class HttpServer {
public:
    struct Recorded {
        std::string method, path, body;
        std::multimap<std::string, std::string> headers;
        std::string header(const std::string& name) const;
    };
    using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

    HttpServer();
    // Speaks https instead, with this certificate and key (PEM files).
    HttpServer(const QString& certificateFile, const QString& keyFile);
    ~HttpServer();

    void post(const std::string& path, Handler handler);
    void get(const std::string& path, Handler handler);
    // Answers with a fixed status, content type and body.
    static Handler reply(int status, std::string body, std::string contentType = "application/json");
    // Holds the request until the server stops or the time passes (a stalled service).
    Handler stall(int milliseconds = 5000);
    // Sends the status and headers announcing the whole body, then its first `sent`
    // bytes, stays silent for silenceMs (or until the server stops), and drops the
    // connection: an answer cut off after its headers.
    Handler cutShort(int status, std::string body, size_t sent, int silenceMs = 0);

    // Hostile answers, for what a client must bound as the bytes arrive. Each
    // counts what it sent (bytesSent), so a test can tell how much was read.
    // `prefix`, then bytes without end (chunked, no length) until the client
    // goes away, the server stops, or `limit` bytes: the test's own bound.
    Handler endless(int status, std::string contentType, std::string prefix = {},
                    size_t limit = size_t(8) << 30);
    // `prefix`, then one byte every intervalMs for ever (until the client goes
    // away or the server stops): never silent long enough for a receive time-out.
    Handler trickle(int status, std::string contentType, std::string prefix = {}, int intervalMs = 200);
    // A redirect (301, 302, 303, 307, 308) to `location`.
    static Handler redirect(int status, std::string location);
    uint64_t bytesSent() const { return *sent_; }

    void start();
    int port() const { return port_; }
    QString url(const QString& path = {}) const;

    std::vector<Recorded> requests() const;
    size_t requestCount() const;

private:
    Handler recording(Handler handler);
    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;
    bool tls_ = false;
    mutable std::mutex mutex_;
    std::vector<Recorded> requests_;
    std::shared_ptr<bool> stopping_;
    std::shared_ptr<std::atomic<uint64_t>> sent_;
};

// A loopback port whose listener never accepts and whose queue is full, so
// connecting to it hangs (for connect time-outs).
class BlackholePort {
public:
    BlackholePort();
    ~BlackholePort();
    int port() const { return port_; }

private:
    int listener_ = -1;
    std::vector<int> fillers_;
    int port_ = 0;
};

// A loopback port where nothing listens (connection refused).
int closedPort();

}  // namespace ostrel::test
