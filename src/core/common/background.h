#pragma once

#include <QString>
#include <qcoro/qcorotask.h>

namespace ostrel {

// Runs a task that nobody awaits to its end; an error it raises is written to
// the diagnostic log as "<tag> <error>" instead of being lost.
void runInBackground(QCoro::Task<> task, QString tag);

}  // namespace ostrel
