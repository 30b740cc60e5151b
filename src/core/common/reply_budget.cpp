#include "reply_budget.h"

#include <QNetworkReply>

#include "core/common/transfer.h"

namespace ostrel {

ReplyGuard::ReplyGuard(QNetworkReply* reply, ReplyBudget budget) : QObject(reply), reply_(reply), budget_(budget) {
    // Without a read buffer size Qt's network thread queues whatever arrives,
    // without bound, and a fast endless answer never even says readyRead.
    // With one, it waits until a read finds the buffer empty.
    constexpr qint64 kMostBuffered = 1 << 20;
    if (budget_.maxBytes >= 0) reply->setReadBufferSize(std::min(budget_.maxBytes + 1, kMostBuffered));
    connect(reply, &QNetworkReply::downloadProgress, this, [this](qint64 received, qint64) { onProgress(received); });
    if (budget_.deadline.count() > 0) {
        deadline_.setSingleShot(true);
        connect(&deadline_, &QTimer::timeout, this, [this] { breakWith(Breach::tooSlow); });
        deadline_.start(budget_.deadline);
    }
    if (budget_.minBytesPerWindow > 0 && budget_.rateWindow.count() > 0) {
        connect(&rate_, &QTimer::timeout, this, &ReplyGuard::checkRate);
        rate_.start(budget_.rateWindow);
    }
    connect(reply, &QNetworkReply::finished, this, [this] {
        deadline_.stop();
        rate_.stop();
    });
}

void ReplyGuard::setReceived(qint64 bytes) { onProgress(bytes); }

void ReplyGuard::onProgress(qint64 received) {
    received_ = std::max(received_, received);
    if (budget_.maxBytes >= 0 && received_ > budget_.maxBytes) breakWith(Breach::tooLarge);
}

void ReplyGuard::checkRate() {
    if (received_ - atWindowStart_ < budget_.minBytesPerWindow) {
        breakWith(Breach::tooSlow);
        return;
    }
    atWindowStart_ = received_;
}

void ReplyGuard::breakWith(Breach breach) {
    if (breach_ != Breach::none) return;
    breach_ = breach;
    deadline_.stop();
    rate_.stop();
    if (reply_ && !reply_->isFinished()) reply_->abort();
}

QCoro::Task<BoundedBody> readBounded(QNetworkReply* reply, ReplyBudget budget) {
    auto* guard = new ReplyGuard(reply, budget);  // the reply's child
    BoundedBody body;
    const auto take = [reply, guard, &body, cap = budget.maxBytes] {
        if (guard->breach() != ReplyGuard::Breach::none) return;
        // Read until a read comes back empty: that read frees the buffer.
        for (;;) {
            const qint64 room = cap < 0 ? qint64(1) << 20 : std::min<qint64>(1 << 20, cap + 1 - body.bytes.size());
            const QByteArray piece = room > 0 ? reply->read(room) : QByteArray();
            body.bytes += piece;
            guard->setReceived(body.bytes.size());
            if (piece.isEmpty() || guard->breach() != ReplyGuard::Breach::none) break;
        }
    };
    const QMetaObject::Connection reading = QObject::connect(reply, &QNetworkReply::readyRead, guard, take);
    co_await ReplyFinished{reply};
    QObject::disconnect(reading);
    take();
    body.breach = guard->breach();
    if (body.breach != ReplyGuard::Breach::none) body.bytes.clear();
    co_return body;
}

}  // namespace ostrel
