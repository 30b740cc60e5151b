#include "http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <strings.h>
#include <stdexcept>

#include <httplib.h>

namespace ostrel::test {

std::string HttpServer::Recorded::header(const std::string& name) const {
    for (const auto& [k, v] : headers) {
        if (strcasecmp(k.c_str(), name.c_str()) == 0) return v;
    }
    return {};
}

HttpServer::HttpServer()
    : server_(std::make_unique<httplib::Server>()),
      stopping_(std::make_shared<bool>(false)),
      sent_(std::make_shared<std::atomic<uint64_t>>(0)) {}

HttpServer::HttpServer(const QString& certificateFile, const QString& keyFile)
    : server_(std::make_unique<httplib::SSLServer>(certificateFile.toLocal8Bit().constData(),
                                                   keyFile.toLocal8Bit().constData())),
      tls_(true),
      stopping_(std::make_shared<bool>(false)),
      sent_(std::make_shared<std::atomic<uint64_t>>(0)) {
    if (!server_->is_valid()) throw std::runtime_error("test server cannot load its certificate");
}

HttpServer::~HttpServer() {
    *stopping_ = true;
    server_->stop();
    if (thread_.joinable()) thread_.join();
}

HttpServer::Handler HttpServer::recording(Handler handler) {
    return [this, handler = std::move(handler)](const httplib::Request& req, httplib::Response& res) {
        Recorded r{req.method, req.path, req.body, {}};
        for (const auto& [k, v] : req.headers) r.headers.emplace(k, v);
        {
            std::lock_guard lock(mutex_);
            requests_.push_back(std::move(r));
        }
        handler(req, res);
    };
}

void HttpServer::post(const std::string& path, Handler handler) { server_->Post(path, recording(std::move(handler))); }
void HttpServer::get(const std::string& path, Handler handler) { server_->Get(path, recording(std::move(handler))); }

HttpServer::Handler HttpServer::reply(int status, std::string body, std::string contentType) {
    return [=](const httplib::Request&, httplib::Response& res) {
        res.status = status;
        res.set_content(body, contentType);
    };
}

HttpServer::Handler HttpServer::stall(int milliseconds) {
    auto stopping = stopping_;
    return [stopping, milliseconds](const httplib::Request&, httplib::Response& res) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
        while (!*stopping && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        res.status = 200;
    };
}

HttpServer::Handler HttpServer::cutShort(int status, std::string body, size_t sent, int silenceMs) {
    auto stopping = stopping_;
    return [=](const httplib::Request&, httplib::Response& res) {
        res.status = status;
        res.set_content_provider(body.size(), "application/json",
                                 [=](size_t offset, size_t, httplib::DataSink& sink) {
                                     if (offset == 0 && sent > 0) sink.write(body.data(), std::min(sent, body.size()));
                                     const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(silenceMs);
                                     while (!*stopping && std::chrono::steady_clock::now() < until)
                                         std::this_thread::sleep_for(std::chrono::milliseconds(10));
                                     return false;  // closes the connection
                                 });
    };
}

HttpServer::Handler HttpServer::endless(int status, std::string contentType, std::string prefix, size_t limit) {
    auto stopping = stopping_;
    auto sent = sent_;
    return [=](const httplib::Request&, httplib::Response& res) {
        res.status = status;
        res.set_chunked_content_provider(contentType, [=](size_t offset, httplib::DataSink& sink) {
            if (*stopping || offset >= limit) {
                sink.done();
                return true;
            }
            if (offset == 0 && !prefix.empty()) {
                *sent += prefix.size();
                return sink.write(prefix.data(), prefix.size());
            }
            // Bytes that do not compress: a client cannot be spared by its codec.
            static const std::string filler = [] {
                std::string bytes(64 * 1024, '\0');
                uint32_t x = 2463534242u;
                for (char& c : bytes) {
                    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
                    c = static_cast<char>('a' + x % 26);
                }
                return bytes;
            }();
            *sent += filler.size();
            return sink.write(filler.data(), filler.size());
        });
    };
}

HttpServer::Handler HttpServer::trickle(int status, std::string contentType, std::string prefix, int intervalMs) {
    auto stopping = stopping_;
    auto sent = sent_;
    return [=](const httplib::Request&, httplib::Response& res) {
        res.status = status;
        res.set_chunked_content_provider(contentType, [=](size_t offset, httplib::DataSink& sink) {
            if (offset == 0 && !prefix.empty()) {
                *sent += prefix.size();
                return sink.write(prefix.data(), prefix.size());
            }
            const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(intervalMs);
            while (!*stopping && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            if (*stopping) {
                sink.done();
                return true;
            }
            *sent += 1;
            return sink.write("x", 1);
        });
    };
}

HttpServer::Handler HttpServer::redirect(int status, std::string location) {
    return [=](const httplib::Request&, httplib::Response& res) {
        res.status = status;
        res.set_header("Location", location);
    };
}

void HttpServer::start() {
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("test server cannot bind");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    for (int i = 0; i < 500 && !server_->is_running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

QString HttpServer::url(const QString& path) const {
    return QStringLiteral("%1://127.0.0.1:%2%3").arg(tls_ ? "https" : "http").arg(port_).arg(path);
}

std::vector<HttpServer::Recorded> HttpServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

size_t HttpServer::requestCount() const {
    std::lock_guard lock(mutex_);
    return requests_.size();
}

namespace {
sockaddr_in loopback(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}
int boundPort(int fd) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
}
}  // namespace

BlackholePort::BlackholePort() {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = loopback(0);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listener_, 0);
    port_ = boundPort(listener_);
    // Fill the accept queue; later SYNs are dropped and connecting hangs.
    for (int i = 0; i < 8; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        sockaddr_in to = loopback(port_);
        ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to);
        fillers_.push_back(fd);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

BlackholePort::~BlackholePort() {
    for (int fd : fillers_) ::close(fd);
    ::close(listener_);
}

int closedPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = loopback(0);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    const int port = boundPort(fd);
    ::close(fd);
    return port;
}

}  // namespace ostrel::test
