#include "background.h"

#include "core/common/log.h"

namespace ostrel {

namespace {
QCoro::Task<> guarded(QCoro::Task<> task, QString tag) {
    try {
        co_await std::move(task);
    } catch (const std::exception& e) {
        logLine(tag + QLatin1Char(' ') + QString::fromUtf8(e.what()));
    } catch (...) {
        logLine(tag + QStringLiteral(" unknown error"));
    }
}
}  // namespace

void runInBackground(QCoro::Task<> task, QString tag) {
    // QCoro tasks start eagerly and keep running when their handle is dropped.
    [[maybe_unused]] auto running = guarded(std::move(task), std::move(tag));
}

void Cancellation::cancel() {
    if (cancelled_) return;
    cancelled_ = true;
    emit cancelled();
}

void Pause::await_suspend(std::coroutine_handle<> waiting) {
    // Whichever comes first wakes the waiter, once; both are let go first, as
    // the waiter may end (and this awaiter with it) inside resume().
    Waiting* w = waiting_.get();
    const auto wake = [w, waiting] {
        QObject::disconnect(w->onTime);
        QObject::disconnect(w->onCancel);
        w->timer.stop();
        waiting.resume();
    };
    w->timer.setSingleShot(true);
    w->onTime = QObject::connect(&w->timer, &QTimer::timeout, wake);
    if (cancellation_) w->onCancel = QObject::connect(cancellation_.get(), &Cancellation::cancelled, wake);
    w->timer.start(time_);
}

}  // namespace ostrel
