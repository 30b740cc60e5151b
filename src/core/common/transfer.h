#pragma once

#include <coroutine>
#include <memory>

#include <QNetworkReply>

namespace ostrel {

// True when the transfer itself failed (connection reset or closed early,
// receive time-out, proxy trouble), as opposed to the server answering with an
// error status: a reply with this error is not a whole answer even when its
// headers, status included, arrived.
inline bool isTransportError(QNetworkReply::NetworkError e) {
    if (e == QNetworkReply::NoError) return false;
    // Qt groups its codes: 1-99 network layer, 101-199 proxy, 201-299 content
    // (4xx), 301-399 protocol, 401-499 server (5xx).
    const int code = static_cast<int>(e);
    return code < 200 || e == QNetworkReply::ProtocolFailure;
}

// Resumes the awaiting coroutine inside the reply's finished signal, so a reply
// aborted by its owner's destructor ends the coroutine there and then, while
// the owner still exists.
struct ReplyFinished {
    QNetworkReply* reply;
    bool await_ready() const noexcept { return reply->isFinished(); }
    void await_suspend(std::coroutine_handle<> h) const {
        QObject::connect(reply, &QNetworkReply::finished, reply, [h] { h.resume(); }, Qt::DirectConnection);
    }
    void await_resume() const noexcept {}
};

// Owns a reply and deletes it on the event loop: it may still be inside its own signal.
struct DeleteLaterReply {
    void operator()(QNetworkReply* reply) const { reply->deleteLater(); }
};
using ReplyPtr = std::unique_ptr<QNetworkReply, DeleteLaterReply>;

}  // namespace ostrel
