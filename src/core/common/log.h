#pragma once

#include <array>
#include <functional>
#include <string_view>

#include <QString>
#include <QStringList>

namespace ostrel {

// The tags a diagnostic line may begin with, bracketed, one per area; the
// log-tags test fails on a line in the sources whose tag is not here.
inline constexpr std::array<std::string_view, 20> kLogTags{
    "Account",
    "ActivityRepository",
    "AppCheck",
    "AppDetail",
    "Catalog",
    "CatalogRepository",
    "CatalogTrust",
    "Config",
    "DeepLink",
    "Discover",
    "Download",
    "Install",
    "Library",
    "ProjectsRepository",
    "SecureStore",
    "SessionStore",
    "Settings",
    "Updates",
    "UrlOpener",
    "Window",
};

// Writes one diagnostic line to stderr (or to the active LogCapture, or the
// sink), its control characters escaped (escapeControls). Safe from any
// thread: readers on workers log too.
void logLine(const QString& line);

// Where lines go instead of stderr while no capture is active; empty restores stderr.
void setLogSink(std::function<void(const QString&)> sink);

// While alive, collects the lines given to logLine instead of printing them.
// Meant for tests; captures nest (the innermost one wins).
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    QStringList lines() const;
    void clear();

private:
    friend void logLine(const QString& line);
    QStringList lines_;
    LogCapture* previous_ = nullptr;
};

}  // namespace ostrel
