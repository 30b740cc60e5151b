#pragma once

#include <exception>
#include <optional>
#include <stdexcept>
#include <utility>

#include <QString>

namespace ostrel {

// Best-effort text of an exception, for logs and tests.
QString errorText(const std::exception_ptr& error);

// The value of a future or stream provider: loading, data or error. A refresh
// (the provider invalidated after it had an outcome) is loading that still
// carries the previous value or error.
template <class T>
class AsyncValue {
public:
    static AsyncValue loading() { return AsyncValue(); }
    static AsyncValue data(T value) {
        AsyncValue v;
        v.loading_ = false;
        v.value_ = std::move(value);
        return v;
    }
    static AsyncValue error(std::exception_ptr error) {
        AsyncValue v;
        v.loading_ = false;
        v.error_ = std::move(error);
        return v;
    }

    bool isLoading() const { return loading_; }
    bool hasValue() const { return value_.has_value(); }
    bool hasError() const { return static_cast<bool>(error_); }
    // Loading again after an earlier outcome, which it still carries.
    bool isRefreshing() const { return loading_ && (hasValue() || hasError()); }

    const T* valueOrNull() const { return value_ ? &*value_ : nullptr; }
    // The value; rethrows the error, or throws std::logic_error while loading.
    const T& requireValue() const {
        if (error_) std::rethrow_exception(error_);
        if (!value_) throw std::logic_error("AsyncValue has no value yet");
        return *value_;
    }
    const std::exception_ptr& errorPtr() const { return error_; }

    // Loading again, keeping the previous outcome.
    AsyncValue asRefreshing() const {
        AsyncValue v = *this;
        v.loading_ = true;
        return v;
    }
    // A new error that keeps the previous value, as a failed refresh does.
    AsyncValue withError(std::exception_ptr error) const {
        AsyncValue v = *this;
        v.loading_ = false;
        v.error_ = std::move(error);
        return v;
    }

    // Three-way branch: loading (unless it is a refresh), else error, else data.
    template <class OnLoading, class OnData, class OnError>
    auto when(OnLoading&& onLoading, OnData&& onData, OnError&& onError) const {
        if (loading_ && !isRefreshing()) return onLoading();
        if (error_) return onError(error_);
        return onData(*value_);
    }

    // Data-or-fallback branch: the data handler under the same rule, else the fallback.
    template <class OnData, class Fallback>
    auto maybeWhen(OnData&& onData, Fallback&& fallback) const {
        if ((loading_ && !isRefreshing()) || error_) return fallback();
        return onData(*value_);
    }

private:
    AsyncValue() = default;
    bool loading_ = true;
    std::optional<T> value_;
    std::exception_ptr error_;
};

}  // namespace ostrel
