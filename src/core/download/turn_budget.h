#pragma once

#include <chrono>

#include <QObject>

namespace ostrel {

// Work done on the window's thread in slices: once a slice of it has been
// spent, the work waits for the event loop's next turn, so a frame that is
// due is drawn in between. (With several downloads, data keeps arriving while
// it is hashed and one turn of the loop could otherwise last for tens of
// milliseconds.)
class TurnBudget : public QObject {
    Q_OBJECT
public:
    explicit TurnBudget(std::chrono::nanoseconds slice, QObject* parent = nullptr)
        : QObject(parent), slice_(slice) {}

    void setSlice(std::chrono::nanoseconds slice) { slice_ = slice; }
    // True from the end of a slice to the next turn, which emits renewed().
    bool exhausted() const { return exhausted_; }
    void spend(std::chrono::nanoseconds work);

signals:
    void renewed();

private:
    std::chrono::nanoseconds slice_;
    std::chrono::nanoseconds spent_{0};
    bool exhausted_ = false;
};

}  // namespace ostrel
