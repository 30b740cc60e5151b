#pragma once

#include <chrono>

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <qcoro/qcorotask.h>

class QNetworkReply;

namespace ostrel {

// What one kind of answer may cost. Bytes count as they arrive, whoever
// reads them; time counts from the request.
struct ReplyBudget {
    // The body's bytes (headers not counted); negative: no cap.
    qint64 maxBytes = -1;
    // The whole answer, from the request to its last byte; zero: none.
    std::chrono::milliseconds deadline{0};
    // After the first `rateWindow`, fewer than this many bytes in any window
    // of that length is a trickle; zero: none. The receive time-out only
    // counts silence, so one byte every few seconds would hold for ever.
    qint64 minBytesPerWindow = 0;
    std::chrono::milliseconds rateWindow{30'000};
};

// Holds a reply to its budget: aborts it the moment it breaks one. The reply
// then ends in OperationCanceledError; ask breach() before its error.
class ReplyGuard : public QObject {
    Q_OBJECT
public:
    enum class Breach { none, tooLarge, tooSlow };

    ReplyGuard(QNetworkReply* reply, ReplyBudget budget);

    Breach breach() const { return breach_; }
    qint64 received() const { return received_; }

    // Counted bytes the reader already had to take (a delta's earlier parts):
    // for consumers that read the body in pieces of their own.
    void setReceived(qint64 bytes);
    // A cap known only once the headers came (a resumed file's rest);
    // counts what was already received. The read buffer stays as the reader
    // set it: Qt does not take a new size well in the middle of a body.
    void setMaxBytes(qint64 maxBytes);

private:
    void onProgress(qint64 received);
    void checkRate();
    void breakWith(Breach breach);

    QPointer<QNetworkReply> reply_;
    ReplyBudget budget_;
    Breach breach_ = Breach::none;
    qint64 received_ = 0;
    qint64 atWindowStart_ = 0;
    QTimer deadline_;
    QTimer rate_;
};

// The body of a reply read whole, within its budget: nothing past the cap is
// ever held. `breach` says when the answer was cut off.
struct BoundedBody {
    QByteArray bytes;
    ReplyGuard::Breach breach = ReplyGuard::Breach::none;
};

// Reads a reply's body as it arrives and resumes when the reply has
// finished (inside its finished signal, like ReplyFinished). Check `breach`
// before the reply's error: a breach aborts the reply.
QCoro::Task<BoundedBody> readBounded(QNetworkReply* reply, ReplyBudget budget);

}  // namespace ostrel
