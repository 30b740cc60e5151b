#pragma once

#include <variant>

#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

namespace ostrel::cli {

// The program's exit codes.
inline constexpr int kDone = 0;
inline constexpr int kFailed = 1;
inline constexpr int kUsage = 2;
inline constexpr int kNotSignedIn = 3;
inline constexpr int kCancelled = 4;
// Installed and recorded, but the app did not start.
inline constexpr int kInstalledNotStarted = 5;

// A command line that names a command and fits its rules.
struct Invocation {
    QString command;
    QStringList arguments;
    QStringList flags;
    bool json = false;
    bool verbose = false;
    bool needsSession = true;
};

// Help or a usage error: the text to print and the exit code.
struct Usage {
    int exitCode;
    QString text;
};

std::variant<Invocation, Usage> parse(const QStringList& arguments);

// Runs a command against the user's hub: the same session, records, caches
// and downloads folder as the window. Completes with the exit code.
QCoro::Task<int> run(Invocation call);

}  // namespace ostrel::cli
