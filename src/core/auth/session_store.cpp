#include "session_store.h"

#include <QFile>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include "core/common/directory_watcher.h"
#include "core/common/files.h"
#include "core/common/log.h"
#include "core/common/worker.h"
#include "core/storage/shared_store.h"

namespace ostrel {

const Provider<std::shared_ptr<SessionStore>> sessionStoreProvider(
    "sessionStoreProvider",
    [](Ref& ref) { return std::make_shared<SessionStore>(ref.watch(sharedStoreProvider)); });

const StreamProvider<std::optional<UserSession>> sessionProvider(
    "sessionProvider", [](Ref& ref) { return ref.watch(sessionStoreProvider)->watch(); });

namespace {
const QString kSessionFileName = QStringLiteral("session.json");
// How often a lost folder is looked for again.
constexpr std::chrono::milliseconds kWatchRetryInterval{250};
}

SessionStore::SessionStore(std::shared_ptr<SharedStore> shared, DirectoryWatcher::Factory watcherFactory)
    : shared_(std::move(shared)), watcherFactory_(watcherFactory) {}

QString SessionStore::file() const { return shared_->root() + QLatin1Char('/') + kSessionFileName; }

namespace {

// session.json as another program may have left it; nothing for anything but a valid session.
std::optional<UserSession> readSessionFile(const QString& path) {
    const OutsideFile file = readOutsideFile(path, SessionStore::kMaxFileBytes);
    if (!file.reason.isEmpty()) logLine(QStringLiteral("[SessionStore] ") + file.reason);
    if (!file.ok() || file.bytes.isEmpty()) return std::nullopt;
    try {
        return UserSession::fromJsonText(std::string_view(file.bytes.constData(), file.bytes.size()));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace

std::optional<UserSession> SessionStore::readNow() const { return readSessionFile(file()); }

QCoro::Task<std::optional<UserSession>> SessionStore::read() const {
    const QString path = file();
    // Named first: g++ 12 mishandles a lambda inside a co_await operand.
    auto work = [path] { return readSessionFile(path); };
    co_return co_await onWorker(std::move(work));
}

QCoro::Task<> SessionStore::write(UserSession session) const {
    const UserSession shared = session.copyWith({.refreshToken = std::optional<QString>()});
    const std::string text = shared.toJsonText();
    // Created owner-only before the token is written, so it is never readable by others.
    co_await shared_->atomicWrite(file(), QByteArray::fromStdString(text), /*ownerOnly=*/true);
}

QCoro::Task<> SessionStore::clear() const {
    QFile f(file());
    if (f.exists() && !f.remove()) {
        throw FileSystemError("cannot delete " + file().toStdString() + ": " +
                              f.errorString().toStdString());
    }
    co_return;
}

namespace {

// One listener's watch of session.json. While the folder is gone (removed,
// moved away, or the watch broke) it says "signed out" and looks for the
// folder again, so a sign-in here or in a sibling brings it back without a
// restart.
class SessionWatch : public std::enable_shared_from_this<SessionWatch> {
public:
    using Observer = StreamObserver<std::optional<UserSession>>;

    SessionWatch(QString folder, QString file, DirectoryWatcher::Factory watcherFactory, Observer observer)
        : folder_(std::move(folder)),
          file_(std::move(file)),
          watcherFactory_(watcherFactory),
          observer_(std::move(observer)) {
        retry_.setInterval(kWatchRetryInterval);
    }

    // Watches before the first read, so nothing between the two is missed;
    // the first value comes on the next turn of the event loop.
    void start() {
        QObject::connect(&retry_, &QTimer::timeout, &retry_, [weak = weak_from_this()] {
            if (auto w = weak.lock()) w->lookForFolder();
        });
        attach();
        QTimer::singleShot(0, &retry_, [weak = weak_from_this()] {
            auto w = weak.lock();
            if (!w) return;
            w->started_ = true;
            w->readCurrent();
        });
    }

    void end() {
        ended_ = true;
        retry_.stop();
        dropWatcher();
    }

private:
    void attach() {
        if (ended_) return;
        dropWatcher();
        watcher_ = watcherFactory_(folder_);
        QObject::connect(watcher_.get(), &DirectoryWatcher::changed, watcher_.get(),
                         [weak = weak_from_this()](const QString& name, DirectoryWatcher::Change change) {
                             auto w = weak.lock();
                             if (!w || !w->started_ || w->ended_) return;
                             if (change == DirectoryWatcher::Change::Overflow || name == kSessionFileName)
                                 w->readCurrent();
                         });
        QObject::connect(watcher_.get(), &DirectoryWatcher::failed, watcher_.get(),
                         [weak = weak_from_this()](const QString& reason) {
                             if (auto w = weak.lock()) w->lost(reason);
                         });
    }

    void lost(const QString& reason) {
        if (ended_ || retry_.isActive()) return;
        logLine(QStringLiteral("[SessionStore] session watch lost (%1); waiting for the folder").arg(reason));
        dropWatcher();
        retry_.start();
        if (started_) readCurrent();
    }

    void lookForFolder() {
        if (ended_ || !QFileInfo(folder_).isDir()) return;
        retry_.stop();
        // Watch first, then read: a write in between is not missed.
        attach();
        readCurrent();
    }

    // Read and parsed on a worker, one read at a time: a change heard while
    // one runs starts one more after it, so the last value is never missed.
    void readCurrent() {
        if (ended_) return;
        if (reading_) {
            again_ = true;
            return;
        }
        again_ = false;
        reading_ = true;
        // A child of the timer: it goes with the watch, and then reports nothing.
        auto* reading = new QFutureWatcher<std::optional<UserSession>>(&retry_);
        QObject::connect(reading, &QFutureWatcherBase::finished, reading, [weak = weak_from_this(), reading] {
            reading->deleteLater();
            if (auto w = weak.lock()) w->readFinished(reading->result());
        });
        reading->setFuture(QtConcurrent::run([path = file_] { return readSessionFile(path); }));
    }

    void readFinished(const std::optional<UserSession>& value) {
        if (ended_) return;
        reading_ = false;
        if (again_) {
            readCurrent();
            return;
        }
        // Several events can tell of one change (a removed folder: the file, then the folder).
        if (last_ && *last_ == value) return;
        last_ = value;
        if (observer_.onData) observer_.onData(value);
    }

    void dropWatcher() {
        if (watcher_) watcher_.release()->deleteLater();
    }

    const QString folder_;
    const QString file_;
    const DirectoryWatcher::Factory watcherFactory_;
    Observer observer_;
    std::unique_ptr<DirectoryWatcher> watcher_;
    QTimer retry_;
    std::optional<std::optional<UserSession>> last_;  // what listeners last heard
    bool started_ = false;
    bool ended_ = false;
    bool reading_ = false;  // a read runs on a worker
    bool again_ = false;    // a change came in during that read
};

}  // namespace

Stream<std::optional<UserSession>> SessionStore::watch() const {
    return Stream<std::optional<UserSession>>(
        [folder = shared_->root(), file = file(), factory = watcherFactory_](SessionWatch::Observer observer) {
            auto watch = std::make_shared<SessionWatch>(folder, file, factory, std::move(observer));
            watch->start();
            return StreamSubscription([watch] { watch->end(); });
        });
}

}  // namespace ostrel
