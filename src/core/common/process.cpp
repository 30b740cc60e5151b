#include "process.h"

#include <stdexcept>

#include <QProcess>
#include <qcoro/qcoroprocess.h>

namespace ostrel {

QCoro::Task<ProcessResult> runProcess(QString program, QStringList arguments) {
    QProcess process;
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardInputFile(QProcess::nullDevice());
    const bool started = co_await qCoro(process).start(program, arguments, QIODevice::ReadOnly, std::chrono::milliseconds(-1));
    if (!started)
        throw std::runtime_error(("cannot start " + program + ": " + process.errorString()).toStdString());
    // No time limit: a mount or a copy of a large bundle may take minutes.
    co_await qCoro(process).waitForFinished(-1);
    if (process.exitStatus() != QProcess::NormalExit)
        throw std::runtime_error((program + " crashed: " + process.errorString()).toStdString());
    co_return ProcessResult{process.exitCode(), QString::fromLocal8Bit(process.readAllStandardError())};
}

void startDetached(const QString& program, const QStringList& arguments) {
    // QProcess::startDetached forks twice and calls setsid() in between on Unix:
    // the program is in a session of its own and survives the hub.
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    if (!process.startDetached())
        throw std::runtime_error(("cannot start " + program + ": " + process.errorString()).toStdString());
}

}  // namespace ostrel
