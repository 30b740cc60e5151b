#include "turn_budget.h"

#include <QMetaObject>

namespace ostrel {

void TurnBudget::spend(std::chrono::nanoseconds work) {
    spent_ += work;
    if (exhausted_ || spent_ < slice_) return;
    exhausted_ = true;
    // Posted: renewed once the events already waiting have been handled,
    // a frame that is due among them or right after.
    QMetaObject::invokeMethod(this, [this] {
        exhausted_ = false;
        spent_ = std::chrono::nanoseconds(0);
        emit renewed();
    }, Qt::QueuedConnection);
}

}  // namespace ostrel
