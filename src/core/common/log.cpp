#include "log.h"

#include <cstdio>

#include "control_text.h"

namespace ostrel {

namespace {
LogCapture* activeCapture = nullptr;
std::function<void(const QString&)>& sink() {
    static std::function<void(const QString&)> instance;
    return instance;
}
}  // namespace

void setLogSink(std::function<void(const QString&)> s) { sink() = std::move(s); }

void logLine(const QString& text) {
    // Lines quote what came from outside (a link, a server's words): a line
    // break or an escape in there must not start a forged line of its own.
    const QString line = escapeControls(text);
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

LogCapture::LogCapture() : previous_(activeCapture) { activeCapture = this; }

LogCapture::~LogCapture() { activeCapture = previous_; }

}  // namespace ostrel
