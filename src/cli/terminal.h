#pragma once

#include <functional>
#include <optional>

#include <QObject>
#include <QString>

class QSocketNotifier;

namespace ostrel::cli {

// Text to standard output and standard error, UTF-8, flushed at once.
void out(const QString& text);
void err(const QString& text);

bool isTerminal(int fd);

// A line from standard input without its line end; nothing at end of input.
std::optional<QString> readLine();
// Asks on the terminal with echo off; nothing when standard input is not a
// terminal, at end of input, or when Ctrl+C ends the question.
std::optional<QString> askSecret(const QString& prompt);

// Ctrl+C (SIGINT) as a call on the event loop: the first one runs the current
// handler (a download cancels); a second one, or one while no handler is set,
// ends the program at once with exitCode.
class InterruptWatch : public QObject {
public:
    explicit InterruptWatch(int exitCode);
    ~InterruptWatch() override;
    void setHandler(std::function<void()> handler) { handler_ = std::move(handler); }
    bool interrupted() const { return interrupted_; }

private:
    void onSignal();
    QSocketNotifier* notifier_ = nullptr;
    std::function<void()> handler_;
    int exitCode_;
    bool interrupted_ = false;
};

// One download's progress: a redrawn bar on a terminal, a few plain lines otherwise.
class ProgressLine {
public:
    explicit ProgressLine(QString label) : label_(std::move(label)), terminal_(isTerminal(1)) {}
    void downloading(int64_t received, int64_t total, double bytesPerSecond, bool retrying);
    void status(const QString& text);
    // Ends a drawn bar so the next text starts on its own line.
    void finish();

private:
    QString label_;
    bool terminal_;
    bool drawn_ = false;
    int lastQuarter_ = -1;
};

}  // namespace ostrel::cli
