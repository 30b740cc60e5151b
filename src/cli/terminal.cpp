#include "terminal.h"

#include <csignal>
#include <cerrno>
#include <iterator>
#include <cstdio>
#include <iostream>
#include <string>

#include <QSocketNotifier>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include "core/common/byte_format.h"
#include "core/common/wording.h"

namespace ostrel::cli {

namespace {

void write(std::FILE* stream, const QString& text) {
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stream);
    std::fflush(stream);
}

int signalPipe[2] = {-1, -1};

// The signal pipe: closed in every child, and never blocking the handler.
bool openSignalPipe(int fds[2]) {
#if defined(__linux__)
    return ::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0;
#else
    // No pipe2 on macOS: the same flags, set right after.
    if (::pipe(fds) != 0) return false;
    for (int i = 0; i < 2; ++i) {
        if (::fcntl(fds[i], F_SETFD, FD_CLOEXEC) != 0 ||
            ::fcntl(fds[i], F_SETFL, ::fcntl(fds[i], F_GETFL) | O_NONBLOCK) != 0) {
            ::close(fds[0]);
            ::close(fds[1]);
            fds[0] = fds[1] = -1;
            return false;
        }
    }
    return true;
#endif
}

void onSigint(int) {
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(signalPipe[1], &byte, 1);
}

// While the password is asked, a signal that ends the program must not leave
// the terminal without echo: the settings come back first, then the signal
// does what it did before (a handler of ours runs, the default ends the
// program with the signal's own status).
constexpr int kPromptSignals[] = {SIGINT, SIGTERM, SIGHUP};
termios promptSaved{};
struct sigaction promptPrevious[std::size(kPromptSignals)]{};
bool promptCaught[std::size(kPromptSignals)]{};

// Set by a signal during the prompt: the read loop stops at its next look,
// also when the signal came just before it began to wait.
volatile sig_atomic_t promptInterrupted = 0;

void onPromptSignal(int signal) {
    promptInterrupted = 1;
    ::tcsetattr(STDIN_FILENO, TCSANOW, &promptSaved);
    for (size_t i = 0; i < std::size(kPromptSignals); ++i) {
        if (kPromptSignals[i] != signal) continue;
        const struct sigaction& before = promptPrevious[i];
        if (before.sa_handler != SIG_DFL && before.sa_handler != SIG_IGN) {
            before.sa_handler(signal);
            return;
        }
    }
    [[maybe_unused]] const auto written = ::write(STDERR_FILENO, "\n", 1);
    ::signal(signal, SIG_DFL);
    ::raise(signal);  // delivered as this handler returns
}

void catchPromptSignals(const termios& saved) {
    promptSaved = saved;
    promptInterrupted = 0;
    for (size_t i = 0; i < std::size(kPromptSignals); ++i) {
        ::sigaction(kPromptSignals[i], nullptr, &promptPrevious[i]);
        // One the user chose to ignore (nohup) stays ignored.
        promptCaught[i] = promptPrevious[i].sa_handler != SIG_IGN;
        if (!promptCaught[i]) continue;
        struct sigaction action {};
        action.sa_handler = onPromptSignal;
        sigemptyset(&action.sa_mask);
        for (const int other : kPromptSignals) sigaddset(&action.sa_mask, other);
        action.sa_flags = 0;  // no restart: the read ends and echo comes back on the normal path too
        ::sigaction(kPromptSignals[i], &action, nullptr);
    }
}

void releasePromptSignals() {
    for (size_t i = 0; i < std::size(kPromptSignals); ++i)
        if (promptCaught[i]) ::sigaction(kPromptSignals[i], &promptPrevious[i], nullptr);
}

}  // namespace

void out(const QString& text) { write(stdout, text); }
void err(const QString& text) { write(stderr, text); }

bool isTerminal(int fd) { return ::isatty(fd) == 1; }

std::optional<QString> readLine() {
    std::string line;
    if (!std::getline(std::cin, line)) return std::nullopt;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return QString::fromStdString(line);
}

std::optional<QString> askSecret(const QString& prompt) {
    if (!isTerminal(STDIN_FILENO)) return std::nullopt;
    termios saved{};
    ::tcgetattr(STDIN_FILENO, &saved);
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    catchPromptSignals(saved);
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    err(prompt);  // once nothing typed after it can show
    // Read byte by byte, looking for a signal between short waits: a Ctrl+C
    // ends the prompt even when it came before the wait began, and echo must
    // come back either way.
    std::string line;
    bool complete = false;
    while (!promptInterrupted) {
        pollfd input{STDIN_FILENO, POLLIN, 0};
        const int ready = ::poll(&input, 1, 100);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) break;
        if (ready == 0) continue;
        char c = 0;
        const ssize_t n = ::read(STDIN_FILENO, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // end of input
        if (c == '\n') {
            complete = true;
            break;
        }
        line.push_back(c);
    }
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    releasePromptSignals();
    err(QStringLiteral("\n"));
    if (!complete) return std::nullopt;
    return QString::fromStdString(line);
}

InterruptWatch::InterruptWatch(int exitCode) : exitCode_(exitCode) {
    if (!openSignalPipe(signalPipe)) return;
    notifier_ = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, this);
    QObject::connect(notifier_, &QSocketNotifier::activated, this, [this] { onSignal(); });
    struct sigaction action {};
    action.sa_handler = onSigint;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no restart: a blocked read (the password) ends at once
    ::sigaction(SIGINT, &action, nullptr);
}

InterruptWatch::~InterruptWatch() {
    ::signal(SIGINT, SIG_DFL);
    if (signalPipe[0] >= 0) {
        ::close(signalPipe[0]);
        ::close(signalPipe[1]);
        signalPipe[0] = signalPipe[1] = -1;
    }
}

void InterruptWatch::onSignal() {
    char buffer[16];
    while (::read(signalPipe[0], buffer, sizeof buffer) > 0) {
    }
    if (interrupted_ || !handler_) {
        err(QStringLiteral("\nСкасовано.\n"));
        ::_exit(exitCode_);
    }
    interrupted_ = true;
    handler_();
}

void ProgressLine::downloading(int64_t received, int64_t total, double bytesPerSecond, bool retrying) {
    const QString amount = total > 0 ? formatBytes(static_cast<double>(received)) + QStringLiteral(" / ") +
                                           formatBytes(static_cast<double>(total))
                                     : formatBytes(static_cast<double>(received));
    if (!terminal_) {
        // A line when the download starts and at every further quarter.
        const int quarter = total > 0 ? static_cast<int>(received * 4 / total) : 0;
        if (quarter == lastQuarter_) return;
        lastQuarter_ = quarter;
        out(label_ + QStringLiteral(": ") + amount + QLatin1Char('\n'));
        return;
    }
    constexpr int kWidth = 24;
    QString bar;
    if (total > 0) {
        const int filled = static_cast<int>(std::min<int64_t>(kWidth, received * kWidth / total));
        bar = QStringLiteral("[") + QString(filled, QChar(0x2588)) + QString(kWidth - filled, QChar(0x2591)) +
              QStringLiteral("] ");
    }
    const QString tail = retrying ? kRetryingText : formatSpeed(bytesPerSecond);
    out(QStringLiteral("\r\x1b[K") + label_ + QStringLiteral("  ") + bar + amount + QStringLiteral(" · ") + tail);
    drawn_ = true;
}

void ProgressLine::status(const QString& text) {
    finish();
    out(label_ + QStringLiteral(": ") + text + QLatin1Char('\n'));
}

void ProgressLine::finish() {
    if (!drawn_) return;
    out(QStringLiteral("\n"));
    drawn_ = false;
}

}  // namespace ostrel::cli
