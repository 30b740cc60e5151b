#pragma once

#include <functional>
#include <memory>

#include <QColor>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <qcoro/qcorotask.h>

#include "core/launcher/url_opener.h"
#include "core/providers/provider_container.h"

class QQmlEngine;

namespace ostrel {

class DeepLinkSource;
class PreferenceStore;

struct WindowOptions {
    QString title;
    QSize size;
    QSize minimumSize;
    bool center = true;
    QColor background;
    bool normalTitleBar = true;
};

// The host's window: readiness, options, show, focus, and the view tree.
class WindowManager {
public:
    virtual ~WindowManager() = default;
    virtual QCoro::Task<> ensureInitialized() = 0;
    // Applies the options, then starts callback without waiting for it.
    virtual QCoro::Task<> waitUntilReadyToShow(WindowOptions options, std::function<QCoro::Task<>()> callback) = 0;
    virtual QCoro::Task<> show() = 0;
    virtual QCoro::Task<> focus() = 0;
    virtual QQmlEngine* engine() = 0;
    // Starts reading these views of the app's QML module (and what they use)
    // off the UI thread; a view read this way is created without waiting to
    // be read. Any time after ensureInitialized().
    virtual void readViewsAhead(const QStringList& types) = 0;
    // Starts the view tree with the root view of the app's QML module.
    virtual void startViewTree(const QString& rootType) = 0;
    // Runs work once, when the window has drawn its first frame past the
    // splash (the root's "opened" property): what that frame does not need waits for it.
    virtual void afterFirstFrame(std::function<void()> work) = 0;
};

class AppInfo {
public:
    virtual ~AppInfo() = default;
    virtual QString version() const = 0;
    virtual QString buildNumber() const = 0;
};

class ScreenInfo {
public:
    virtual ~ScreenInfo() = default;
    // The visible area of the screen the window opens on.
    virtual QRect availableGeometry() const = 0;
};

// The app's version; start-up overrides it with the host's.
extern const Provider<std::shared_ptr<AppInfo>> appInfoProvider;

// The six services whose native halves the host registers, in its order.
struct NativeServices {
    std::shared_ptr<DeepLinkSource> deepLinks;
    std::shared_ptr<AppInfo> appInfo;
    std::shared_ptr<ScreenInfo> screens;
    std::function<QCoro::Task<std::shared_ptr<PreferenceStore>>()> openPreferences;
    std::shared_ptr<UrlOpener> urlOpener;
    std::shared_ptr<WindowManager> windowManager;
};

// Where the services are registered, one key after another; one that throws
// is logged and the next goes on.
class ServiceRegistry {
public:
    void add(const QString& key, const std::function<void()>& registration);
    QStringList keys() const { return keys_; }

private:
    QStringList keys_;
};

}  // namespace ostrel
