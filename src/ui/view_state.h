#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace ostrel::view {
Q_NAMESPACE
QML_NAMED_ELEMENT(ViewState)

// What a screen over a loading source shows: a spinner, the error with its
// retry, or the content. QML only switches on it.
enum class State { Loading, Error, Ready };
Q_ENUM_NS(State)

}  // namespace ostrel::view
