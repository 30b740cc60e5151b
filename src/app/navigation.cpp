#include "navigation.h"

namespace ostrel {

void Navigation::push(const QString& page, const QVariant& argument) {
    ++depth_;
    emit pushRequested(page, argument);
    emit depthChanged();
}

void Navigation::pop() {
    if (depth_ == 0) return;
    --depth_;
    emit popRequested();
    emit depthChanged();
}

void Navigation::reset() {
    if (depth_ == 0) return;
    depth_ = 0;
    emit resetRequested();
    emit depthChanged();
}

}  // namespace ostrel
