#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

#include <QFile>
#include <QNetworkAccessManager>
#include <QString>
#include <qcoro/qcorotask.h>

#include "core/download/download_plan.h"

namespace ostrel {

class CancelToken;

// The slowest answer a transfer takes: fewer bytes than this in any window of
// that length is a trickle, not a connection. Far below any line that works
// (8 KiB in 30 s is some 270 bytes a second).
struct MinimumRate {
    int64_t bytes = 8 * 1024;
    std::chrono::milliseconds window{30'000};
};

// The update cannot be built from blocks (no usable map, a server that does
// not serve ranges, an answer that does not fit): the whole file is fetched instead.
class DeltaUnavailable : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct DeltaOutcome {
    QString sha256;       // of the bytes written, lower-case hex
    int64_t fetched = 0;  // bytes received: the map and the ranges
    int64_t copied = 0;   // bytes taken from the local file
    // How long the scan and the assembly after it took, for the log.
    std::chrono::milliseconds scan{0}, assembly{0};
};

// Writes the release at url into out (open for writing, empty) from the
// blocks the local file already has and the byte ranges it lacks, fetched
// with Range requests (several per request where the server sends
// multipart/byteranges, one at a time where it sends single parts). Reads
// and hashes on threads of its own; holds no more than a few MiB. Reports the
// bytes fetched so far. Every answer has a cap (the map by the file's size,
// ranges by what was asked) and the minimum rate. Cancelling the token ends
// it with a cancelled DownloadError; everything else that goes wrong is an
// exception the caller answers with the full download.
QCoro::Task<DeltaOutcome> fetchDelta(QNetworkAccessManager& network, QString url, DeltaSource source,
                                     int64_t size, QFile& out, std::shared_ptr<CancelToken> token,
                                     std::function<void(int64_t fetched)> onFetched,
                                     std::chrono::milliseconds receiveTimeout, MinimumRate rate = {});

}  // namespace ostrel
