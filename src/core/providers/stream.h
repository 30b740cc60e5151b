#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace ostrel {

// Cancels what a stream listener subscribed to when it goes out of scope.
class StreamSubscription {
public:
    StreamSubscription() = default;
    explicit StreamSubscription(std::function<void()> cancel) : cancel_(std::move(cancel)) {}
    StreamSubscription(StreamSubscription&& o) noexcept : cancel_(std::exchange(o.cancel_, {})) {}
    StreamSubscription& operator=(StreamSubscription&& o) noexcept {
        if (this != &o) {
            cancel();
            cancel_ = std::exchange(o.cancel_, {});
        }
        return *this;
    }
    StreamSubscription(const StreamSubscription&) = delete;
    StreamSubscription& operator=(const StreamSubscription&) = delete;
    ~StreamSubscription() { cancel(); }

    void cancel() {
        if (auto c = std::exchange(cancel_, {})) c();
    }
    bool active() const { return static_cast<bool>(cancel_); }

private:
    std::function<void()> cancel_;
};

template <class T>
struct StreamObserver {
    std::function<void(const T&)> onData;
    std::function<void(std::exception_ptr)> onError;  // whether more follow is the producer's rule
    std::function<void()> onDone;
};

// A cold stream of values: every listen starts its own producer, which runs
// until the subscription is cancelled or the stream ends. Events arrive on the
// UI event loop, never during the listen call itself unless a producer says so.
template <class T>
class Stream {
public:
    using Producer = std::function<StreamSubscription(StreamObserver<T>)>;

    Stream() = default;
    explicit Stream(Producer producer) : producer_(std::move(producer)) {}

    StreamSubscription listen(StreamObserver<T> observer) const {
        return producer_ ? producer_(std::move(observer)) : StreamSubscription();
    }

private:
    Producer producer_;
};

// A hot source: values added reach whoever listens at that moment.
template <class T>
class StreamController {
public:
    StreamController() : state_(std::make_shared<State>()) {}

    Stream<T> stream() const {
        std::weak_ptr<State> weak = state_;
        return Stream<T>([weak](StreamObserver<T> observer) {
            auto state = weak.lock();
            if (!state) return StreamSubscription();
            const int id = ++state->nextId;
            state->observers.emplace_back(id, std::move(observer));
            return StreamSubscription([weak, id] {
                if (auto s = weak.lock()) std::erase_if(s->observers, [id](auto& o) { return o.first == id; });
            });
        });
    }

    void add(const T& value) {
        for (auto& [id, o] : snapshot()) {
            if (o.onData) o.onData(value);
        }
    }
    void addError(std::exception_ptr error) {
        for (auto& [id, o] : snapshot()) {
            if (o.onError) o.onError(error);
        }
    }
    void close() {
        auto observers = snapshot();
        state_->observers.clear();
        for (auto& [id, o] : observers) {
            if (o.onDone) o.onDone();
        }
    }
    bool hasListener() const { return !state_->observers.empty(); }

private:
    struct State {
        int nextId = 0;
        std::vector<std::pair<int, StreamObserver<T>>> observers;
    };
    std::vector<std::pair<int, StreamObserver<T>>> snapshot() const { return state_->observers; }
    std::shared_ptr<State> state_;
};

}  // namespace ostrel
