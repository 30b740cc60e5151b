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

Stream<std::optional<UserSession>> SessionStore::watch() const {
    auto self = std::make_shared<SessionStore>(shared_, watcherFactory_);
    return Stream<std::optional<UserSession>>([self](StreamObserver<std::optional<UserSession>> observer) {
        // While the folder is gone (removed, moved away, or the watch broke) the
        // stream says "signed out" and looks for the folder again, so a sign-in
        // here or in a sibling brings it back without a restart.
        struct State {
            StreamObserver<std::optional<UserSession>> observer;
            std::unique_ptr<DirectoryWatcher> watcher;
            QTimer retry;
            std::optional<std::optional<UserSession>> last;  // what listeners last heard
            bool started = false;
            bool ended = false;
            bool reading = false;  // a read runs on a worker
            bool again = false;    // a change came in during that read
            std::shared_ptr<std::function<void()>> readCurrent;
            void dropWatcher() {
                if (watcher) watcher.release()->deleteLater();
            }
            void end() {
                ended = true;
                retry.stop();
                dropWatcher();
            }
        };
        auto state = std::make_shared<State>();
        state->observer = std::move(observer);
        state->retry.setInterval(kWatchRetryInterval);
        std::weak_ptr<State> weak = state;

        // Read and parsed on a worker, one read at a time: a change heard while
        // one runs starts one more after it, so the last value is never missed.
        auto readCurrent = std::make_shared<std::function<void()>>();
        *readCurrent = [weak, path = self->file(), next = std::weak_ptr(readCurrent)] {
            auto s = weak.lock();
            if (!s || s->ended) return;
            if (s->reading) {
                s->again = true;
                return;
            }
            s->again = false;
            s->reading = true;
            // A child of the state's timer: it goes with the state, and then reports nothing.
            auto* reading = new QFutureWatcher<std::optional<UserSession>>(&s->retry);
            QObject::connect(reading, &QFutureWatcherBase::finished, reading, [weak, next, reading] {
                reading->deleteLater();
                auto s = weak.lock();
                if (!s || s->ended) return;
                s->reading = false;
                if (s->again) {
                    if (auto again = next.lock()) (*again)();
                    return;
                }
                const std::optional<UserSession> value = reading->result();
                // Several events can tell of one change (a removed folder: the file, then the folder).
                if (s->last && *s->last == value) return;
                s->last = value;
                if (s->observer.onData) s->observer.onData(value);
            });
            reading->setFuture(QtConcurrent::run([path] { return readSessionFile(path); }));
        };
        state->readCurrent = readCurrent;
        auto emitCurrent = [readCurrent = std::weak_ptr(readCurrent)] {
            if (auto read = readCurrent.lock()) (*read)();
        };
        const auto attach = [weak, self, emitCurrent] {
            auto s = weak.lock();
            if (!s || s->ended) return;
            s->dropWatcher();
            s->watcher = self->watcherFactory_(self->shared_->root());
            QObject::connect(s->watcher.get(), &DirectoryWatcher::changed, s->watcher.get(),
                             [weak, emitCurrent](const QString& name, DirectoryWatcher::Change change) {
                                 auto s = weak.lock();
                                 if (!s || !s->started || s->ended) return;
                                 if (change == DirectoryWatcher::Change::Overflow || name == kSessionFileName)
                                     emitCurrent();
                             });
            QObject::connect(s->watcher.get(), &DirectoryWatcher::failed, s->watcher.get(),
                             [weak, emitCurrent](const QString& reason) {
                                 auto s = weak.lock();
                                 if (!s || s->ended || s->retry.isActive()) return;
                                 logLine(QStringLiteral("[SessionStore] session watch lost (%1); waiting for the folder")
                                             .arg(reason));
                                 s->dropWatcher();
                                 s->retry.start();
                                 if (s->started) emitCurrent();
                             });
        };
        QObject::connect(&state->retry, &QTimer::timeout, &state->retry, [weak, self, attach, emitCurrent] {
            auto s = weak.lock();
            if (!s || s->ended || !QFileInfo(self->shared_->root()).isDir()) return;
            s->retry.stop();
            // Watch first, then read: a write in between is not missed.
            attach();
            emitCurrent();
        });
        // Watch before the first read, so nothing between the two is missed.
        attach();
        QTimer::singleShot(0, &state->retry, [weak, emitCurrent] {
            if (auto s = weak.lock()) s->started = true;
            emitCurrent();
        });
        return StreamSubscription([state] { state->end(); });
    });
}

}  // namespace ostrel
