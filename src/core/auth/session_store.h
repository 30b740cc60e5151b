#pragma once

#include <memory>
#include <optional>

#include <QString>
#include <qcoro/qcorotask.h>

#include "core/auth/user_session.h"
#include "core/common/directory_watcher.h"
#include "core/providers/provider_container.h"
#include "core/providers/stream.h"

namespace ostrel {

class SharedStore;

// session.json in the shared folder: the session every app of the studio sees.
class SessionStore {
public:
    explicit SessionStore(std::shared_ptr<SharedStore> shared,
                          DirectoryWatcher::Factory watcherFactory = &DirectoryWatcher::create);

    // The session file's path.
    QString file() const;

    // A session file is read only up to this size; a real one is well under a
    // kilobyte. A larger one reads as nothing, with a log line.
    static constexpr qint64 kMaxFileBytes = 1024 * 1024;

    // The stored session, or nothing for a missing, empty or invalid file, or
    // one that is no regular file (a FIFO, a device) or is too large. Never
    // fails. read() parses off the calling thread, readNow() on it.
    QCoro::Task<std::optional<UserSession>> read() const;
    std::optional<UserSession> readNow() const;

    // Stores the session without its refresh token, readable by the owner only.
    QCoro::Task<> write(UserSession session) const;

    // Deletes the file if it exists.
    QCoro::Task<> clear() const;

    // The current value on the next turn of the event loop, then a new value
    // after every change of session.json by any process. While the folder is
    // gone the value is nothing, and the watch resumes once it is back.
    Stream<std::optional<UserSession>> watch() const;

private:
    std::shared_ptr<SharedStore> shared_;
    DirectoryWatcher::Factory watcherFactory_;
};

extern const Provider<std::shared_ptr<SessionStore>> sessionStoreProvider;
extern const StreamProvider<std::optional<UserSession>> sessionProvider;

}  // namespace ostrel
