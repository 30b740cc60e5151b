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

}  // namespace ostrel
