#include "session_store.h"

#include <QFile>
#include <QTimer>

#include "core/sync/directory_watcher.h"
#include "core/sync/shared_store.h"

namespace ostrel {

const Provider<std::shared_ptr<SessionStore>> sessionStoreProvider(
    "sessionStoreProvider",
    [](Ref& ref) { return std::make_shared<SessionStore>(ref.watch(sharedStoreProvider)); });

const StreamProvider<std::optional<UserSession>> sessionProvider(
    "sessionProvider", [](Ref& ref) { return ref.watch(sessionStoreProvider)->watch(); });

namespace {
const QString kSessionFileName = QStringLiteral("session.json");
}

SessionStore::SessionStore(std::shared_ptr<SharedStore> shared) : shared_(std::move(shared)) {}

QString SessionStore::file() const { return shared_->root() + QLatin1Char('/') + kSessionFileName; }

std::optional<UserSession> SessionStore::readNow() const {
    QFile f(file());
    if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
    const QByteArray bytes = f.readAll();
    if (bytes.isEmpty()) return std::nullopt;
    try {
        return UserSession::fromJsonText(std::string_view(bytes.constData(), bytes.size()));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

QCoro::Task<std::optional<UserSession>> SessionStore::read() const { co_return readNow(); }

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
    auto self = std::make_shared<SessionStore>(shared_);
    return Stream<std::optional<UserSession>>([self](StreamObserver<std::optional<UserSession>> observer) {
        struct State {
            StreamObserver<std::optional<UserSession>> observer;
            std::unique_ptr<DirectoryWatcher> watcher;
            bool started = false;
            bool ended = false;
            void end() {
                ended = true;
                if (watcher) watcher.release()->deleteLater();
            }
        };
        auto state = std::make_shared<State>();
        state->observer = std::move(observer);
        // Watch before the first read, so nothing between the two is missed.
        state->watcher = DirectoryWatcher::create(self->shared_->root());
        std::weak_ptr<State> weak = state;

        auto emitCurrent = [weak, self] {
            auto s = weak.lock();
            if (!s || s->ended) return;
            const auto value = self->readNow();
            if (s->observer.onData) s->observer.onData(value);
        };
        QObject::connect(state->watcher.get(), &DirectoryWatcher::changed, state->watcher.get(),
                         [weak, emitCurrent](const QString& name, DirectoryWatcher::Change change) {
                             auto s = weak.lock();
                             if (!s || !s->started || s->ended) return;
                             if (change == DirectoryWatcher::Change::Overflow ||
                                 name.endsWith(kSessionFileName))
                                 emitCurrent();
                         });
        QObject::connect(state->watcher.get(), &DirectoryWatcher::failed, state->watcher.get(),
                         [weak](const QString& reason) {
                             auto s = weak.lock();
                             if (!s || s->ended) return;
                             s->end();
                             if (s->observer.onError)
                                 s->observer.onError(std::make_exception_ptr(FileSystemError(
                                     "session watch failed: " + reason.toStdString())));
                         });
        QTimer::singleShot(0, state->watcher.get(), [weak, emitCurrent] {
            if (auto s = weak.lock()) s->started = true;
            emitCurrent();
        });
        return StreamSubscription([state] { state->end(); });
    });
}

}  // namespace ostrel
