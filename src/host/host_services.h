#pragma once

#include <memory>
#include <optional>

#include <QLocalServer>
#include <QQuickView>
#include <QStringList>

#include "app/platform.h"
#include "core/deeplinks/deep_link_handler.h"

namespace ostrel::host {

// The main window: a QQuickView whose engine runs the app's QML module.
class QuickWindowManager : public WindowManager {
public:
    QuickWindowManager();
    QCoro::Task<> ensureInitialized() override;
    QCoro::Task<> waitUntilReadyToShow(WindowOptions options, std::function<QCoro::Task<>()> callback) override;
    QCoro::Task<> show() override;
    QCoro::Task<> focus() override;
    QQmlEngine* engine() override;
    void startViewTree(const QString& rootType) override;
    QQuickView& view() { return *view_; }

private:
    std::unique_ptr<QQuickView> view_;
};

class QtAppInfo : public AppInfo {
public:
    QString version() const override;
    QString buildNumber() const override;
};

class QtScreenInfo : public ScreenInfo {
public:
    QRect availableGeometry() const override;
};

// QDesktopServices; a custom scheme can be opened when the desktop names a handler for it.
class DesktopUrlOpener : public UrlOpener {
public:
    QCoro::Task<bool> canOpen(QUrl url) override;
    QCoro::Task<bool> open(QUrl url) override;
};

// Links given as the first program argument, and links that later instances
// hand over through a per-user local socket. On macOS the application's
// URL-open events feed the same stream.
class LocalDeepLinkSource : public QObject, public DeepLinkSource {
    Q_OBJECT
public:
    // name: the local socket's name (per user); initial: the program's link argument.
    LocalDeepLinkSource(QString name, std::optional<QUrl> initial);
    ~LocalDeepLinkSource() override;

    // Becomes the running instance; false when another one already listens.
    bool listen();
    // Gives a link to the running instance; false when none answers.
    static bool handOver(const QString& name, const QUrl& link);
    static QString defaultName();
    // The link among the program's arguments, if any.
    static std::optional<QUrl> linkFromArguments(const QStringList& arguments);

    QCoro::Task<std::optional<QUrl>> initialLink() override;
    Stream<QUrl> links() override { return controller_.stream(); }

    void deliver(const QString& text);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QString name_;
    std::optional<QUrl> initial_;
    QLocalServer server_;
    StreamController<QUrl> controller_;
};

// The six services in registration order, with the window they share.
std::shared_ptr<Platform> registerGeneratedPlugins(PluginRegistry& registry, std::shared_ptr<LocalDeepLinkSource> links);

}  // namespace ostrel::host
