#pragma once

#include <memory>
#include <optional>
#include <vector>

#include <chrono>

#include <QLocalServer>
#include <QLockFile>
#include <QQmlComponent>
#include <QQuickView>
#include <QStringList>

#include "app/native_services.h"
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
    void readViewsAhead(const QStringList& types) override;
    void startViewTree(const QString& rootType) override;
    void afterFirstFrame(std::function<void()> work) override;
    // There once waitUntilReadyToShow() has run.
    QQuickView& view() { return *view_; }

private:
    std::unique_ptr<QQmlEngine> engine_;  // outlives the view, which does not own it
    std::unique_ptr<QQuickView> view_;
    std::vector<std::unique_ptr<QQmlComponent>> readAhead_;  // what they read, held to the first frame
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

// Opens through QDesktopServices; asks the desktop's tools whether a scheme has a handler.
class DesktopUrlOpener : public SystemUrlOpener {
public:
    QCoro::Task<bool> open(QUrl url) override;
};

// Links given as the first program argument, and links that later instances
// hand over through a local socket in the user's private runtime folder. On
// macOS the application's URL-open events feed the same stream.
class LocalDeepLinkSource : public QObject, public DeepLinkSource {
    Q_OBJECT
public:
    // path: the local socket's path; initial: the program's link argument.
    LocalDeepLinkSource(QString path, std::optional<QUrl> initial);
    ~LocalDeepLinkSource() override;

    // Becomes the running instance; false when another one runs or is starting
    // (a lock beside the socket decides, so two starts at once end as one).
    bool listen();
    // Gives a link, or with none asks the window to come forward; waits up to
    // `patience` for a running instance that is still starting. False when none
    // answers or the socket is not the user's own.
    static bool handOver(const QString& path, const std::optional<QUrl>& link,
                         std::chrono::milliseconds patience = std::chrono::milliseconds(500));
    // XDG_RUNTIME_DIR when it is the user's own and private, else an owner-only
    // folder of ours under the home folder; empty when neither can be had.
    static QString runtimeFolder();
    static QString defaultPath();
    // The link among the program's arguments, if any.
    static std::optional<QUrl> linkFromArguments(const QStringList& arguments);

    QCoro::Task<std::optional<QUrl>> initialLink() override;
    // Links that came before anyone listened (on macOS the link that started
    // the hub arrives as an event, before start-up subscribes) go to the
    // first listener, after its listen call.
    Stream<QUrl> links() override;

    void deliver(const QString& text);

public slots:
    // macOS hands the bundle's URL scheme to the handler set with
    // QDesktopServices::setUrlHandler (Qt 6.5 and later), else as a file-open event.
    void openUrl(const QUrl& url);

signals:
    // A later start without a link: the user wants the window.
    void activationRequested();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QString name_;
    std::unique_ptr<QLockFile> lock_;
    std::optional<QUrl> initial_;
    QLocalServer server_;
    StreamController<QUrl> controller_;
    std::vector<QUrl> early_;
};

// The six services in registration order, with the window they share.
std::shared_ptr<NativeServices> registerNativeServices(ServiceRegistry& registry, std::shared_ptr<LocalDeepLinkSource> links);

}  // namespace ostrel::host
