#pragma once

#include <chrono>
#include <memory>

#include <QObject>
#include <QString>
#include <QTimer>
#include <qcoro/qcorotask.h>

namespace ostrel {

// Runs a task that nobody awaits to its end; an error it raises is written to
// the diagnostic log as "<tag> <error>" instead of being lost.
void runInBackground(QCoro::Task<> task, QString tag);

// Tells waiting work that whoever wanted it is gone. Work that waits through
// pause() with it wakes at once and winds down, so its coroutine ends and is
// freed instead of lying suspended in a wait nobody will ever finish.
class Cancellation : public QObject {
    Q_OBJECT
public:
    bool isCancelled() const { return cancelled_; }
    // Wakes every pause at once, inside this call; later pauses return at once.
    void cancel();

signals:
    void cancelled();

private:
    bool cancelled_ = false;
};

// co_await Pause(time, cancellation): true when the time passed, false when
// the cancellation came first (or had come already).
class Pause {
public:
    Pause(std::chrono::milliseconds time, std::shared_ptr<Cancellation> cancellation)
        : time_(time), cancellation_(std::move(cancellation)), waiting_(std::make_unique<Waiting>()) {}

    bool await_ready() const noexcept { return cancellation_ && cancellation_->isCancelled(); }
    void await_suspend(std::coroutine_handle<> waiting);
    bool await_resume() const noexcept { return !(cancellation_ && cancellation_->isCancelled()); }

private:
    struct Waiting {
        QTimer timer;
        QMetaObject::Connection onTime, onCancel;
    };
    std::chrono::milliseconds time_;
    std::shared_ptr<Cancellation> cancellation_;
    std::unique_ptr<Waiting> waiting_;  // held apart: an awaiter may be moved
};

// The owner of the work it starts: work that nobody awaits, tied to an object
// that is not kept alive by that work (a screen's model, a window). When the
// scope goes, its cancellation wakes the work's waits and the work ends then
// and there, before the owner's members are gone.
class TaskScope {
public:
    TaskScope() : cancellation_(std::make_shared<Cancellation>()) {}
    ~TaskScope() { cancellation_->cancel(); }
    TaskScope(const TaskScope&) = delete;
    TaskScope& operator=(const TaskScope&) = delete;

    const std::shared_ptr<Cancellation>& cancellation() const { return cancellation_; }
    // runInBackground, for work that takes this scope's cancellation.
    void start(QCoro::Task<> task, QString tag) { runInBackground(std::move(task), std::move(tag)); }

private:
    std::shared_ptr<Cancellation> cancellation_;
};

}  // namespace ostrel
