#include <QGuiApplication>
#include <QTimer>

#include "app/app_main.h"
#include "core/common/background.h"
#include "core/common/log.h"
#include "core/providers/provider_container.h"
#include "host/qt_services.h"

// The host: the application, its window and the native services; the app
// library does the rest.
int main(int argc, char* argv[]) {
    QGuiApplication app(argc, argv);
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Ostrel"));
    QGuiApplication::setApplicationVersion(QStringLiteral(OSTREL_VERSION));
    QGuiApplication::setQuitOnLastWindowClosed(true);

    using ostrel::host::LocalDeepLinkSource;
    const std::optional<QUrl> link = LocalDeepLinkSource::linkFromArguments(QCoreApplication::arguments());
    const QString socketPath = LocalDeepLinkSource::defaultPath();
    auto links = std::make_shared<LocalDeepLinkSource>(socketPath, link);
    if (!links->listen()) {
        // Another hub runs (or is starting) for this user: it takes the link, or
        // comes to the front, and this one ends.
        return LocalDeepLinkSource::handOver(socketPath, link, std::chrono::seconds(10)) ? 0 : 1;
    }

    ostrel::ServiceRegistry registry;
    auto native = ostrel::host::registerNativeServices(registry, links);
    ostrel::registerAppSideServices(registry);

    std::shared_ptr<ostrel::ProviderContainer> root;
    auto started = [](std::shared_ptr<ostrel::NativeServices> p, std::shared_ptr<ostrel::ProviderContainer>* out) -> QCoro::Task<> {
        try {
            *out = co_await ostrel::appMain(p);
        } catch (const std::exception& e) {
            // The window stays empty; the reason goes to the log.
            ostrel::logLine(QStringLiteral("Start-up failed: ") + QString::fromUtf8(e.what()));
        }
    }(native, &root);

    QObject::connect(links.get(), &LocalDeepLinkSource::activationRequested, &app, [native] {
        if (native->windowManager) ostrel::runInBackground(native->windowManager->focus(), QStringLiteral("[Window] bringing forward failed:"));
    });

    const int status = app.exec();
    return status;
}
