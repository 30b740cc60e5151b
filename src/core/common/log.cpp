#include "log.h"

#include <cstdio>

namespace ostrel {

namespace {
LogCapture* activeCapture = nullptr;
std::function<void(const QString&)>& sink() {
    static std::function<void(const QString&)> instance;
    return instance;
}
}  // namespace

void setLogSink(std::function<void(const QString&)> s) { sink() = std::move(s); }

void logLine(const QString& line) {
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
