#pragma once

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

}  // namespace ostrel
