#pragma once

#include <chrono>
#include <optional>
#include <utility>

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include "core/common/background.h"

namespace ostrel {

struct ProcessResult {
    int exitCode = 0;
    QString standardError;  // decoded with the system's encoding
    QByteArray standardOutput;  // only when asked for
};

inline constexpr std::chrono::milliseconds kNoTimeLimit{-1};

enum class ProcessPriority {
    normal,
    // Work the user waits for but does not watch (a copy): it yields the
    // processor to the window when both want it.
    background,
};

// Runs a program (found on PATH, no shell, no terminal) and waits for it
// without blocking the event loop. Standard output is discarded unless kept.
// Throws std::runtime_error when the program cannot be started, crashes, or
// outlives the time limit (none by default).
QCoro::Task<ProcessResult> runProcess(QString program, QStringList arguments, bool keepOutput = false,
                                      std::chrono::milliseconds timeLimit = kNoTimeLimit,
                                      ProcessPriority priority = ProcessPriority::normal);

// Starts a program detached in a session of its own: it outlives the hub and
// its exit status is never read. Throws std::runtime_error when it cannot start.
void startDetached(const QString& program, const QStringList& arguments);

// How a watched program ended.
struct EarlyEnd {
    int exitCode = 0;  // when it exited
    int signal = 0;    // when a signal ended it
    bool succeeded() const { return signal == 0 && exitCode == 0; }
};

// Starts a program detached in a session of its own (it outlives the hub)
// with its standard error written to errorFile (replaced), the environment
// of this process plus `extraEnvironment`, and watches it for `window`: how
// it ended when that was within the window, nothing when it still runs or
// when `cancellation` came first (the app runs on, unwatched).
// Throws std::runtime_error when the program cannot be started.
QCoro::Task<std::optional<EarlyEnd>> startWatched(QString program, QStringList arguments,
                                                  QList<std::pair<QByteArray, QByteArray>> extraEnvironment,
                                                  QString errorFile, std::chrono::milliseconds window,
                                                  std::shared_ptr<Cancellation> cancellation = nullptr);

}  // namespace ostrel
