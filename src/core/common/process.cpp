#include "process.h"

#include <stdexcept>

#include <QProcess>
#include <qcoro/qcoroprocess.h>
#include <qcoro/qcorotimer.h>

// After a Qt header, which says which system this is.
#if defined(Q_OS_UNIX)
#include <sys/resource.h>
#endif

namespace ostrel {

QCoro::Task<ProcessResult> runProcess(QString program, QStringList arguments, bool keepOutput,
                                      std::chrono::milliseconds timeLimit, ProcessPriority priority) {
    QProcess process;
    if (!keepOutput) process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(program, arguments, QIODevice::ReadOnly);
    // Starting ends either running or failed (a program that is not there).
    // Polled: the state signal carries Qt's private tag, which coroutine
    // adaptors pass on as a null reference.
    while (process.state() == QProcess::Starting) co_await QCoro::sleepFor(std::chrono::milliseconds(2));
    if (process.state() == QProcess::NotRunning && process.error() == QProcess::FailedToStart)
        throw std::runtime_error(("cannot start " + program + ": " + process.errorString()).toStdString());
#if defined(Q_OS_UNIX)
    // Set from here once it runs (its first moments run at the usual
    // priority): having the child set it would need a plain fork of this
    // whole process.
    if (priority == ProcessPriority::background && process.state() == QProcess::Running)
        setpriority(PRIO_PROCESS, static_cast<id_t>(process.processId()), 10);
#else
    Q_UNUSED(priority);
#endif
    // By default no limit: a mount or a copy of a large bundle may take minutes.
    if (!co_await qCoro(process).waitForFinished(timeLimit) && process.state() != QProcess::NotRunning) {
        process.kill();
        co_await qCoro(process).waitForFinished(-1);
        throw std::runtime_error((program + " did not finish in time").toStdString());
    }
    if (process.exitStatus() != QProcess::NormalExit)
        throw std::runtime_error((program + " crashed: " + process.errorString()).toStdString());
    co_return ProcessResult{process.exitCode(), QString::fromLocal8Bit(process.readAllStandardError()),
                            keepOutput ? process.readAllStandardOutput() : QByteArray()};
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
