#include "process.h"

#include <algorithm>
#include <stdexcept>
#include <vector>

#include <QProcess>
#include <qcoro/qcoroprocess.h>
#include <qcoro/qcorotimer.h>

#include <QFile>

// After a Qt header, which says which system this is.
#if defined(Q_OS_UNIX)
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;
#endif

namespace ostrel {

QCoro::Task<ProcessResult> runProcess(QString program, QStringList arguments, bool keepOutput,
                                      std::chrono::milliseconds timeLimit, ProcessPriority priority) {
    QProcess process;
    if (!keepOutput) process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardInputFile(QProcess::nullDevice());
#if defined(Q_OS_UNIX)
    // Lowered in the child before the program starts, so none of its work
    // runs at the usual priority.
    if (priority == ProcessPriority::background) process.setChildProcessModifier([] { (void)::nice(10); });
#else
    Q_UNUSED(priority);
#endif
    process.start(program, arguments, QIODevice::ReadOnly);
    // Starting ends either running or failed (a program that is not there).
    // Polled: the state signal carries Qt's private tag, which coroutine
    // adaptors pass on as a null reference.
    while (process.state() == QProcess::Starting) co_await QCoro::sleepFor(std::chrono::milliseconds(2));
    if (process.state() == QProcess::NotRunning && process.error() == QProcess::FailedToStart)
        throw std::runtime_error(("cannot start " + program + ": " + process.errorString()).toStdString());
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

#if defined(Q_OS_UNIX)
namespace {

// What the watcher tells the hub: 'E' errno (no start), 'X' wait status (it
// ended), 'R' (it runs on).
struct Report {
    char kind = 0;
    int value = 0;
};

bool makePipe(int fds[2]) {
#if defined(__linux__)
    return ::pipe2(fds, O_CLOEXEC) == 0;
#else
    if (::pipe(fds) != 0) return false;
    ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    ::fcntl(fds[1], F_SETFD, FD_CLOEXEC);
    return true;
#endif
}

void closeBoth(int fds[2]) {
    if (fds[0] >= 0) ::close(fds[0]);
    if (fds[1] >= 0) ::close(fds[1]);
}

long long nowMs() {
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<long long>(t.tv_sec) * 1000 + t.tv_nsec / 1'000'000;
}

void writeReport(int fd, Report report) {
    while (::write(fd, &report, sizeof report) < 0 && errno == EINTR) {
    }
}

// The most of an app's error output its log keeps: an app that writes without
// end must not fill the disk.
constexpr long long kMostLogged = 1 << 20;

// Copies what comes through `from` into `to` up to kMostLogged, then reads on
// and drops the rest (so the app never blocks on a full pipe), until every
// writer has closed it. Same rules as the watcher, whose descriptors it
// inherits: by then only its own pipe, the log and those it closes.
[[noreturn]] void pumpLog(int from, int to) {
    static char buffer[64 * 1024];
    long long logged = 0;
    for (;;) {
        const ssize_t got = ::read(from, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        ssize_t done = 0;
        const ssize_t keep = static_cast<ssize_t>(std::min<long long>(got, kMostLogged - logged));
        while (done < keep) {
            const ssize_t n = ::write(to, buffer + done, static_cast<size_t>(keep - done));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += n;
        }
        logged += keep;
    }
    ::_exit(0);
}

// Closes every descriptor from 3 on but the three given.
void closeAllBut(int a, int b, int c) {
    int keep[3] = {a, b, c};
    std::sort(keep, keep + 3);
    const int last = static_cast<int>(::sysconf(_SC_OPEN_MAX));
    int from = 3;
    for (int i = 0; i <= 3; ++i) {
        const int to = i < 3 ? keep[i] - 1 : last - 1;
        if (to >= from) {
#if defined(__linux__)
            if (::close_range(static_cast<unsigned>(from), static_cast<unsigned>(to), 0) != 0)
#endif
                for (int fd = from; fd <= to; ++fd) ::close(fd);
        }
        if (i < 3) from = std::max(from, keep[i] + 1);
    }
}

// Runs in a child forked from a process with threads: only calls that are
// safe there (no allocation, no locks), and never returns.
[[noreturn]] void watch(const char* path, char* const* argv, char* const* envp, int errorFd, int nullFd,
                        int reportFd, long long windowMs) {
    // Forked, never executing a program of its own, it would hold every
    // descriptor of the hub's through its window, and so would the app it
    // starts: among them another app's file still being written, which then
    // cannot be started ("text file busy").
    closeAllBut(errorFd, nullFd, reportFd);
    // Its own session: the terminal or the hub ending never takes the app along.
    ::setsid();
    ::signal(SIGPIPE, SIG_IGN);
    // The app's error output reaches its log through a pipe and a pump that
    // outlives this watcher, as long as the app keeps writing.
    int errorPipe[2] = {-1, -1};
    if (!makePipe(errorPipe)) {
        writeReport(reportFd, {'E', errno});
        ::_exit(0);
    }
    const pid_t pump = ::fork();
    if (pump == 0) {
        ::close(errorPipe[1]);
        ::close(reportFd);
        ::close(nullFd);
        pumpLog(errorPipe[0], errorFd);
    }
    ::close(errorPipe[0]);
    if (pump < 0) {
        writeReport(reportFd, {'E', errno});
        ::_exit(0);
    }
    ::close(errorFd);
    int execPipe[2] = {-1, -1};
    if (!makePipe(execPipe)) {
        writeReport(reportFd, {'E', errno});
        ::_exit(0);
    }
    const pid_t app = ::fork();
    if (app == 0) {
        ::dup2(nullFd, STDIN_FILENO);
        ::dup2(nullFd, STDOUT_FILENO);
        ::dup2(errorPipe[1], STDERR_FILENO);
        // The app starts with the signal handling a fresh program expects.
        for (int sig = 1; sig < NSIG; ++sig) ::signal(sig, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::execve(path, argv, envp);
        const int error = errno;
        while (::write(execPipe[1], &error, sizeof error) < 0 && errno == EINTR) {
        }
        ::_exit(127);
    }
    ::close(execPipe[1]);
    ::close(errorPipe[1]);
    if (app < 0) {
        writeReport(reportFd, {'E', errno});
        ::_exit(0);
    }
    // Closed by a successful exec, or carrying why it failed.
    int execError = 0;
    ssize_t got;
    while ((got = ::read(execPipe[0], &execError, sizeof execError)) < 0 && errno == EINTR) {
    }
    if (got == static_cast<ssize_t>(sizeof execError)) {
        int status = 0;
        while (::waitpid(app, &status, 0) < 0 && errno == EINTR) {
        }
        writeReport(reportFd, {'E', execError});
        ::_exit(0);
    }
    const long long deadline = nowMs() + windowMs;
    for (;;) {
        int status = 0;
        if (::waitpid(app, &status, WNOHANG) == app) {
            // Its last words in the log before the hub reads them, unless
            // something it started holds the pipe past the window.
            const long long lastWords = std::max(deadline, nowMs() + 1000);
            while (::waitpid(pump, nullptr, WNOHANG) != pump && nowMs() < lastWords) {
                const timespec pause{0, 2'000'000};
                ::nanosleep(&pause, nullptr);
            }
            writeReport(reportFd, {'X', status});
            ::_exit(0);
        }
        if (nowMs() >= deadline) break;
        const timespec pause{0, 10'000'000};
        ::nanosleep(&pause, nullptr);
    }
    // Still running: this process ends and the app is the system's to reap.
    writeReport(reportFd, {'R', 0});
    ::_exit(0);
}

}  // namespace

QCoro::Task<std::optional<EarlyEnd>> startWatched(QString program, QStringList arguments,
                                                  QList<std::pair<QByteArray, QByteArray>> extraEnvironment,
                                                  QString errorFile, std::chrono::milliseconds window,
                                                  std::shared_ptr<Cancellation> cancellation) {
    const auto failed = [&](const QString& why) {
        return std::runtime_error(("cannot start " + program + ": " + why).toStdString());
    };
    // Everything the children need is made here: after fork they may not allocate.
    std::vector<QByteArray> strings;
    strings.push_back(QFile::encodeName(program));
    for (const QString& argument : arguments) strings.push_back(argument.toLocal8Bit());
    const std::size_t argumentCount = strings.size();
    for (char** entry = environ; entry && *entry; ++entry) {
        const QByteArray text(*entry);
        const QByteArray name = text.left(text.indexOf('='));
        const bool replaced = std::any_of(extraEnvironment.begin(), extraEnvironment.end(),
                                          [&](const auto& extra) { return extra.first == name; });
        if (!replaced) strings.push_back(text);
    }
    for (const auto& [name, value] : extraEnvironment) strings.push_back(name + '=' + value);
    std::vector<char*> argv, envp;
    for (std::size_t i = 0; i < strings.size(); ++i) (i < argumentCount ? argv : envp).push_back(strings[i].data());
    argv.push_back(nullptr);
    envp.push_back(nullptr);

    const int errorFd = ::open(QFile::encodeName(errorFile).constData(),
                               O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (errorFd < 0) throw failed(QStringLiteral("cannot write ") + errorFile + QStringLiteral(": ") +
                                  QString::fromLocal8Bit(std::strerror(errno)));
    const int nullFd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    int reportPipe[2] = {-1, -1};
    if (nullFd < 0 || !makePipe(reportPipe)) {
        const int error = errno;
        ::close(errorFd);
        if (nullFd >= 0) ::close(nullFd);
        throw failed(QString::fromLocal8Bit(std::strerror(error)));
    }
    const pid_t watcher = ::fork();
    if (watcher == 0) {
        ::close(reportPipe[0]);
        watch(strings[0].constData(), argv.data(), envp.data(), errorFd, nullFd, reportPipe[1],
              static_cast<long long>(window.count()));
    }
    const int forkError = errno;
    ::close(errorFd);
    ::close(nullFd);
    ::close(reportPipe[1]);
    reportPipe[1] = -1;
    if (watcher < 0) {
        closeBoth(reportPipe);
        throw failed(QString::fromLocal8Bit(std::strerror(forkError)));
    }
    // The watcher speaks once, within the window: polled, so no thread waits.
    for (;;) {
        pollfd ready{reportPipe[0], POLLIN, 0};
        if (::poll(&ready, 1, 0) != 0) break;
        if (!co_await Pause(std::chrono::milliseconds(10), cancellation)) {
            // Nobody waits for the answer any more: the watcher goes, the app
            // (its child, in a session of its own) runs on as the system's.
            ::kill(watcher, SIGKILL);
            closeBoth(reportPipe);
            while (::waitpid(watcher, nullptr, 0) < 0 && errno == EINTR) {
            }
            co_return std::nullopt;
        }
    }
    Report report;
    ssize_t got;
    while ((got = ::read(reportPipe[0], &report, sizeof report)) < 0 && errno == EINTR) {
    }
    closeBoth(reportPipe);
    int watcherStatus = 0;
    while (::waitpid(watcher, &watcherStatus, 0) < 0 && errno == EINTR) {
    }
    if (got != static_cast<ssize_t>(sizeof report)) throw failed(QStringLiteral("the watcher ended without a word"));
    switch (report.kind) {
        case 'E': throw failed(QString::fromLocal8Bit(std::strerror(report.value)));
        case 'X':
            if (WIFSIGNALED(report.value)) co_return EarlyEnd{0, WTERMSIG(report.value)};
            co_return EarlyEnd{WEXITSTATUS(report.value), 0};
        default: co_return std::nullopt;
    }
}
#else
QCoro::Task<std::optional<EarlyEnd>> startWatched(QString program, QStringList arguments,
                                                  QList<std::pair<QByteArray, QByteArray>>, QString,
                                                  std::chrono::milliseconds, std::shared_ptr<Cancellation>) {
    startDetached(program, arguments);
    co_return std::nullopt;
}
#endif

}  // namespace ostrel
