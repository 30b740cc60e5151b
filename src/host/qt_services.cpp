#include "qt_services.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QQuickItem>
#include <QThread>
#include <QTimer>
#include <QDesktopServices>
#include <QFileOpenEvent>
#include <QGuiApplication>
#include <QLocalSocket>
#include <QPointer>
#include <QProcess>
#include <QQmlEngine>
#include <QScreen>

#include "core/common/log.h"
#include "core/storage/preference_store.h"

namespace ostrel::host {

// --- window -------------------------------------------------------------------

QuickWindowManager::QuickWindowManager() = default;

// The engine alone: start-up may still be adding fonts, and fonts added while
// a window exists make that window drop every font and lay out every text
// again on its first frame. The window comes with its options.
QCoro::Task<> QuickWindowManager::ensureInitialized() {
    if (engine_) co_return;
    engine_ = std::make_unique<QQmlEngine>();
    engine_->addImportPath(QStringLiteral("qrc:/qt/qml"));
    QObject::connect(engine_.get(), &QQmlEngine::quit, qApp, &QCoreApplication::quit);
    co_return;
}

void QuickWindowManager::afterFirstFrame(std::function<void()> work) {
    // The first frame that shows what the window opened for: a root with an
    // "opened" property is still on its splash while that is false. On the
    // next turn: the frame's other listeners come first.
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = QObject::connect(view_.get(), &QQuickWindow::frameSwapped, view_.get(),
                                   [work = std::move(work), view = view_.get(), connection] {
                                       const QQuickItem* root = view->rootObject();
                                       const QVariant opened = root ? root->property("opened") : QVariant();
                                       if (opened.isValid() && !opened.toBool()) return;
                                       QObject::disconnect(*connection);
                                       QTimer::singleShot(0, view, work);
                                   });
}

QCoro::Task<> QuickWindowManager::waitUntilReadyToShow(WindowOptions options, std::function<QCoro::Task<>()> callback) {
    if (!view_) {
        view_ = std::make_unique<QQuickView>(engine_.get(), nullptr);
        view_->setResizeMode(QQuickView::SizeRootObjectToView);
    }
    view_->setTitle(options.title);
    view_->setMinimumSize(options.minimumSize);
    view_->resize(options.size);
    view_->setColor(options.background);
    if (options.center) {
        const QRect area = QtScreenInfo().availableGeometry();
        view_->setPosition(area.center() - QPoint(options.size.width() / 2, options.size.height() / 2));
    }
    auto running = callback();  // shown and focused while start-up goes on
    co_return;
}

QCoro::Task<> QuickWindowManager::show() {
    view_->show();
    co_return;
}

QCoro::Task<> QuickWindowManager::focus() {
    view_->setWindowStates(view_->windowStates() & ~Qt::WindowMinimized);
    view_->show();
    view_->raise();
    view_->requestActivate();
    co_return;
}

QQmlEngine* QuickWindowManager::engine() { return engine_.get(); }

namespace {
QUrl viewUrl(const QString& type) {
    return QUrl(QStringLiteral("qrc:/qt/qml/Ostrel/%1.qml").arg(type));
}
}  // namespace

// The engine's loader thread reads them (their imports, the toolkit's plugins,
// the types they name) in turn while this thread goes on; a view asked for
// before it is read waits only for what is left of it.
void QuickWindowManager::readViewsAhead(const QStringList& types) {
    for (const QString& type : types)
        readAhead_.push_back(
            std::make_unique<QQmlComponent>(engine_.get(), viewUrl(type), QQmlComponent::Asynchronous));
}

void QuickWindowManager::startViewTree(const QString& rootType) {
    view_->setSource(viewUrl(rootType));
    // What was read ahead and not used by then is let go.
    if (!readAhead_.empty()) afterFirstFrame([this] { readAhead_.clear(); });
}

// --- information --------------------------------------------------------------

QString QtAppInfo::version() const { return QStringLiteral(OSTREL_VERSION); }
QString QtAppInfo::buildNumber() const { return QStringLiteral(OSTREL_BUILD_NUMBER); }

QRect QtScreenInfo::availableGeometry() const {
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect(0, 0, 1440, 900);
}

// --- URLs ---------------------------------------------------------------------

QCoro::Task<bool> DesktopUrlOpener::open(QUrl url) { co_return QDesktopServices::openUrl(url); }

// --- deep links ---------------------------------------------------------------

namespace {

// The longest line a second start may send: a link with room to spare.
constexpr qint64 kMaxLinkLine = 64 * 1024;

// A folder only this user can enter: theirs, not a link, no rights for others.
bool isPrivateFolder(const QString& path) {
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) return false;
    return S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 077) == 0;
}

// The socket is the user's own: a socket, owned by them.
bool isOwnSocket(const QString& path) {
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) return false;
    return S_ISSOCK(st.st_mode) && st.st_uid == ::getuid();
}

// The connecting process runs as this user.
bool peerIsSameUser(qintptr fd) {
#if defined(Q_OS_LINUX)
    struct ucred cred {};
    socklen_t length = sizeof cred;
    if (::getsockopt(static_cast<int>(fd), SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0) return false;
    return cred.uid == ::getuid();
#elif defined(Q_OS_UNIX)
    uid_t uid = 0;
    gid_t gid = 0;
    return ::getpeereid(static_cast<int>(fd), &uid, &gid) == 0 && uid == ::getuid();
#else
    Q_UNUSED(fd);
    return true;
#endif
}

}  // namespace

LocalDeepLinkSource::LocalDeepLinkSource(QString path, std::optional<QUrl> initial)
    : name_(std::move(path)), initial_(std::move(initial)) {
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    connect(&server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = server_.nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            if (!peerIsSameUser(socket->socketDescriptor())) {
                logLine(QStringLiteral("[DeepLink] refused a connection from another user"));
                socket->abort();
                continue;
            }
            // A link is a short line; a peer that sends more without a line end
            // is dropped instead of being buffered without end.
            socket->setReadBufferSize(kMaxLinkLine + 1);
            connect(socket, &QLocalSocket::readyRead, socket, [this, socket] {
                while (socket->canReadLine()) deliver(QString::fromUtf8(socket->readLine()).trimmed());
                if (socket->bytesAvailable() > kMaxLinkLine) {
                    logLine(QStringLiteral("[DeepLink] dropped a connection: a line longer than %1 bytes")
                                .arg(kMaxLinkLine));
                    socket->abort();
                    socket->deleteLater();
                }
            });
        }
    });
    if (qApp) qApp->installEventFilter(this);
#if defined(Q_OS_MACOS)
    QDesktopServices::setUrlHandler(QStringLiteral("ostrel"), this, "openUrl");
#endif
}

LocalDeepLinkSource::~LocalDeepLinkSource() {
#if defined(Q_OS_MACOS)
    QDesktopServices::unsetUrlHandler(QStringLiteral("ostrel"));
#endif
}

QString LocalDeepLinkSource::runtimeFolder() {
    const QString xdg = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!xdg.isEmpty() && isPrivateFolder(xdg)) return xdg;
    const QString own = QDir::homePath() + QStringLiteral("/.cache/ostrel/run");
    QDir().mkpath(own);
    ::chmod(QFile::encodeName(own).constData(), 0700);
    return isPrivateFolder(own) ? own : QString();
}

QString LocalDeepLinkSource::defaultPath() {
    const QString folder = runtimeFolder();
    return folder.isEmpty() ? QString() : folder + QStringLiteral("/ostrel-centre");
}

bool LocalDeepLinkSource::listen() {
    if (name_.isEmpty()) {
        logLine(QStringLiteral("[DeepLink] no private runtime folder; links from other starts are not taken"));
        return true;
    }
    lock_ = std::make_unique<QLockFile>(name_ + QStringLiteral(".lock"));
    lock_->setStaleLockTime(0);  // only a dead holder frees it, never the lock's age
    if (!lock_->tryLock(0)) {
        lock_.reset();
        return false;
    }
    QLocalServer::removeServer(name_);  // left behind by a hub that crashed
    return server_.listen(name_);
}

bool LocalDeepLinkSource::handOver(const QString& path, const std::optional<QUrl>& link,
                                   std::chrono::milliseconds patience) {
    QDeadlineTimer deadline(patience);
    for (;;) {
        if (isOwnSocket(path)) {
            QLocalSocket socket;
            socket.connectToServer(path);
            if (socket.waitForConnected(200)) {
                socket.write((link ? link->toEncoded() : QByteArray()) + '\n');
                socket.flush();
                socket.waitForBytesWritten(1000);
                socket.disconnectFromServer();
                return true;
            }
        } else if (QFileInfo::exists(path) || QFileInfo(path).isSymLink()) {
            logLine(QStringLiteral("[DeepLink] refused a socket that is not this user's: ") + path);
            return false;
        }
        if (deadline.hasExpired()) return false;
        QThread::msleep(50);  // the running hub may still be starting: before any window exists
    }
}

std::optional<QUrl> LocalDeepLinkSource::linkFromArguments(const QStringList& arguments) {
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QUrl url(arguments[i], QUrl::StrictMode);
        if (url.isValid() && url.scheme().compare(QLatin1String("ostrel"), Qt::CaseInsensitive) == 0) return url;
    }
    return std::nullopt;
}

QCoro::Task<std::optional<QUrl>> LocalDeepLinkSource::initialLink() { co_return initial_; }

void LocalDeepLinkSource::deliver(const QString& text) {
    if (text.isEmpty()) {
        emit activationRequested();
        return;
    }
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty()) {
        controller_.addError(std::make_exception_ptr(std::runtime_error("not a link: " + text.left(200).toStdString())));
        return;
    }
    // Behind links still waiting, in their order.
    if (!controller_.hasListener() || !early_.empty()) {
        constexpr size_t kMaxEarly = 16;  // a start-up does not take long; a flood is not kept
        if (early_.size() < kMaxEarly) early_.push_back(url);
        return;
    }
    controller_.add(url);
}

Stream<QUrl> LocalDeepLinkSource::links() {
    QPointer<LocalDeepLinkSource> self(this);
    const Stream<QUrl> live = controller_.stream();
    return Stream<QUrl>([self, live](StreamObserver<QUrl> observer) {
        auto listening = std::make_shared<bool>(true);
        auto subscription = std::make_shared<StreamSubscription>(live.listen(observer));
        if (self && !self->early_.empty()) {
            QTimer::singleShot(0, self.data(), [self, listening, onData = observer.onData] {
                if (!self || !*listening) return;
                for (const QUrl& url : std::exchange(self->early_, {}))
                    if (onData) onData(url);
            });
        }
        return StreamSubscription([listening, subscription] {
            *listening = false;
            subscription->cancel();
        });
    });
}

void LocalDeepLinkSource::openUrl(const QUrl& url) {
    // Encoded as it came: decoding first would turn %20 into a space that the
    // strict parse refuses.
    deliver(QString::fromUtf8(url.toEncoded()));
}

bool LocalDeepLinkSource::eventFilter(QObject* watched, QEvent* event) {
    // macOS delivers the bundle's URL scheme as file-open events.
    if (watched == qApp && event->type() == QEvent::FileOpen) {
        const QUrl url = static_cast<QFileOpenEvent*>(event)->url();
        if (!url.isLocalFile()) {
            openUrl(url);
            return true;
        }
    }
    return false;
}

// --- registration ---------------------------------------------------------------

std::shared_ptr<NativeServices> registerNativeServices(ServiceRegistry& registry, std::shared_ptr<LocalDeepLinkSource> links) {
    auto native = std::make_shared<NativeServices>();
    registry.add(QStringLiteral("deep_link_source"), [&] { native->deepLinks = links; });
    registry.add(QStringLiteral("application_information"), [&] { native->appInfo = std::make_shared<QtAppInfo>(); });
    registry.add(QStringLiteral("screen_information"), [&] { native->screens = std::make_shared<QtScreenInfo>(); });
    registry.add(QStringLiteral("preference_store"), [&] {
        native->openPreferences = []() -> QCoro::Task<std::shared_ptr<PreferenceStore>> {
            co_return co_await SettingsPreferenceStore::open();
        };
    });
    registry.add(QStringLiteral("url_opener"), [&] { native->urlOpener = std::make_shared<DesktopUrlOpener>(); });
    registry.add(QStringLiteral("window_manager"), [&] { native->windowManager = std::make_shared<QuickWindowManager>(); });
    return native;
}

}  // namespace ostrel::host
