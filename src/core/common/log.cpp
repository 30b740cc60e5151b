#include "log.h"

#include <cstdio>
#include <mutex>

#include "control_text.h"

namespace ostrel {

namespace {
// Guards the capture chain, the sink and the captured lines.
std::recursive_mutex& logMutex() {
    static std::recursive_mutex instance;
    return instance;
}
LogCapture* activeCapture = nullptr;
std::function<void(const QString&)>& sink() {
    static std::function<void(const QString&)> instance;
    return instance;
}
}  // namespace

void setLogSink(std::function<void(const QString&)> s) {
    const std::lock_guard lock(logMutex());
    sink() = std::move(s);
}

void logLine(const QString& text) {
    // Lines quote what came from outside (a link, a server's words): a line
    // break or an escape in there must not start a forged line of its own.
    const QString line = escapeControls(text);
    // Recursive: a sink may log again.
    const std::lock_guard lock(logMutex());
    if (activeCapture) {
        activeCapture->lines_.append(line);
        return;
    }
    if (sink()) {
        sink()(line);
        return;
    }
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stderr);
    std::fflush(stderr);
}

LogCapture::LogCapture() {
    const std::lock_guard lock(logMutex());
    previous_ = activeCapture;
    activeCapture = this;
}

LogCapture::~LogCapture() {
    const std::lock_guard lock(logMutex());
    activeCapture = previous_;
}

QStringList LogCapture::lines() const {
    const std::lock_guard lock(logMutex());
    return lines_;
}

void LogCapture::clear() {
    const std::lock_guard lock(logMutex());
    lines_.clear();
}

}  // namespace ostrel
