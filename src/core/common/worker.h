#pragma once

// Work moved off the calling (UI) thread. Pulls in QtConcurrent and QCoro's
// future support: include it from .cpp files only.

#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

#include <QFuture>
#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotask.h>

#include "core/common/sha256.h"

namespace ostrel {

// Runs work() on Qt's thread pool and gives back its value, or rethrows its
// exception as it was thrown (QtConcurrent would wrap it). work must not touch
// objects that live on the calling thread. Pass a named callable: g++ 12
// mishandles a lambda inside a co_await operand.
template <class Work, class T = std::invoke_result_t<Work&>>
QCoro::Task<T> onWorker(Work work) {
    static_assert(!std::is_void_v<T>, "the worker gives back a value");
    struct Outcome {
        std::optional<T> value;
        std::exception_ptr error;
    };
    // Named first: g++ 12 mishandles a lambda inside a co_await operand.
    auto guarded = [work = std::move(work)]() mutable {
        Outcome outcome;
        try {
            outcome.value.emplace(work());
        } catch (...) {
            outcome.error = std::current_exception();
        }
        // A pool thread may end after the crypto library's cleanup at exit;
        // what the library kept for it would then never be freed.
        releaseThreadCrypto();
        return outcome;
    };
    QFuture<Outcome> future = QtConcurrent::run(std::move(guarded));
    Outcome outcome = co_await future;
    if (outcome.error) std::rethrow_exception(outcome.error);
    co_return std::move(*outcome.value);
}

}  // namespace ostrel
