#include "url_opener.h"

#include "core/common/log.h"
#include "core/common/process.h"

namespace ostrel {

const Provider<std::shared_ptr<UrlOpener>> urlOpenerProvider(
    "urlOpenerProvider", [](Ref&) -> std::shared_ptr<UrlOpener> { return std::make_shared<SystemUrlOpener>(); });

QCoro::Task<bool> SystemUrlOpener::canOpen(QUrl url) {
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https") || scheme == QLatin1String("file") ||
        scheme == QLatin1String("mailto"))
        co_return true;
#ifdef Q_OS_LINUX
    // Asked without blocking the event loop: the desktop's handler lookup can be slow.
    const QStringList arguments{QStringLiteral("query"), QStringLiteral("default"),
                                QStringLiteral("x-scheme-handler/") + scheme};
    try {
        const ProcessResult answer =
            co_await runProcess(QStringLiteral("xdg-mime"), arguments, true, std::chrono::seconds(3));
        co_return answer.exitCode == 0 && !answer.standardOutput.trimmed().isEmpty();
    } catch (const std::exception&) {
        co_return false;  // no desktop tools: nobody handles the scheme
    }
#else
    co_return true;
#endif
}

QCoro::Task<bool> SystemUrlOpener::open(QUrl url) {
#ifdef Q_OS_MACOS
    // open hands the link to the system and ends at once, with a non-zero
    // status when no app takes its scheme: the status says whether it opened
    // (there is no asking first, so canOpen cannot tell).
    const QStringList arguments{url.toString(QUrl::FullyEncoded)};
    try {
        const ProcessResult r =
            co_await runProcess(QStringLiteral("/usr/bin/open"), arguments, false, std::chrono::seconds(10));
        if (r.exitCode == 0) co_return true;
        logLine(QStringLiteral("[UrlOpener] open refused the link: ") + r.standardError.trimmed());
    } catch (const std::exception& e) {
        logLine(QStringLiteral("[UrlOpener] open could not start: ") + QString::fromUtf8(e.what()));
    }
    co_return false;
#else
    const QString opener = QStringLiteral("xdg-open");
    try {
        // One argument, never a shell: the link cannot become a command.
        startDetached(opener, {url.toString(QUrl::FullyEncoded)});
        co_return true;
    } catch (const std::exception& e) {
        logLine(QStringLiteral("[UrlOpener] %1 could not start: %2").arg(opener, QString::fromUtf8(e.what())));
        co_return false;
    }
#endif
}

}  // namespace ostrel
