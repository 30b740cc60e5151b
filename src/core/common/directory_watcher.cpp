/*
 * Turns file system events for one folder into changed() and ends the watch with failed(). The
 * Linux watcher reads the inotify queue whenever its descriptor becomes readable and maps each
 * event to one change. The portable one learns only that something in the folder changed, so it
 * lists the folder again and compares that with the list it kept. Both start in their constructors
 * and put off a start-up failure to the event loop, so that a caller can connect its slots first.
 */
#include "directory_watcher.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QTimer>

#ifdef Q_OS_LINUX
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <QSocketNotifier>
#endif
#include <QFileSystemWatcher>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

namespace ostrel {

namespace {

#ifdef Q_OS_LINUX

class InotifyWatcher final : public DirectoryWatcher {
public:
    explicit InotifyWatcher(const QString& folder) {
        fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (fd_ < 0) {
            failLater(QStringLiteral("inotify_init1: ") + QString::fromLocal8Bit(std::strerror(errno)));
            return;
        }
        // Close-write rather than every modify: an in-place writer is read once it is done.
        const uint32_t mask = IN_CREATE | IN_CLOSE_WRITE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                              IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
        // IN_ONLYDIR makes this fail for a path that is not a folder. The descriptor then stays
        // open without a notifier until the destructor closes it.
        if (inotify_add_watch(fd_, QFile::encodeName(folder).constData(), mask) < 0) {
            failLater(QStringLiteral("cannot watch ") + folder + QStringLiteral(": ") +
                      QString::fromLocal8Bit(std::strerror(errno)));
            return;
        }
        notifier_ = new QSocketNotifier(fd_, QSocketNotifier::Read, this);
        connect(notifier_, &QSocketNotifier::activated, this, &InotifyWatcher::drain);
    }

    ~InotifyWatcher() override {
        if (fd_ >= 0) ::close(fd_);
    }

private:
    void failLater(const QString& reason) {
        // With this as the context object, the timer's call is dropped if the watcher is destroyed
        // before it fires.
        QTimer::singleShot(0, this, [this, reason] { emit failed(reason); });
    }

    void drain() {
        // Aligned because the events are read in place through a cast. It must hold at least one
        // event with the longest file name, or read() fails with EINVAL.
        alignas(struct inotify_event) char buffer[16 * 1024];
        for (;;) {
            const ssize_t n = ::read(fd_, buffer, sizeof buffer);
            if (n < 0) {
                if (errno == EINTR) continue;
                // The queue is empty, the normal way out; without IN_NONBLOCK the read would block
                // the event loop here.
                if (errno == EAGAIN) return;
                stop(QStringLiteral("inotify read: ") + QString::fromLocal8Bit(std::strerror(errno)));
                return;
            }
            for (ssize_t at = 0; at < n;) {
                const auto* ev = reinterpret_cast<const struct inotify_event*>(buffer + at);
                // len counts the padding after the name: "a.txt" is padded to 16 bytes, so with
                // the 16-byte header the next event starts 32 bytes on.
                at += static_cast<ssize_t>(sizeof(struct inotify_event) + ev->len);
                // After false the watcher may already be deleted, so no member may be touched on
                // the way out.
                if (!handle(*ev)) return;
            }
        }
    }

    // False once the watch has ended.
    bool handle(const struct inotify_event& ev) {
        if (ev.mask & IN_Q_OVERFLOW) {
            emit changed(QString(), Change::Overflow);
            return true;
        }
        // Deleting the folder queues IN_DELETE_SELF and then IN_IGNORED; returning false at the
        // first drops the rest, so failed() is sent once.
        if (ev.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) {
            stop(QStringLiteral("the watched folder was removed or moved"));
            return false;
        }
        const QString name = ev.len ? QFile::decodeName(ev.name) : QString();
        if (ev.mask & IN_ISDIR) return true;  // sub-folders are not ours to report
        Change change;
        if (ev.mask & IN_CREATE) change = Change::Created;
        else if (ev.mask & IN_CLOSE_WRITE) change = Change::Modified;
        else if (ev.mask & IN_DELETE) change = Change::Deleted;
        else if (ev.mask & IN_MOVED_FROM) change = Change::MovedFrom;
        else if (ev.mask & IN_MOVED_TO) change = Change::MovedTo;
        else return true;
        // A slot may delete the watcher during the emit. The pointer is tested before fd_, which
        // would otherwise be read from freed memory.
        QPointer<InotifyWatcher> alive(this);
        emit changed(name, change);
        return !alive.isNull() && fd_ >= 0;
    }

    void stop(const QString& reason) {
        // Switched off before the close, so the notifier does not go on watching a descriptor
        // number that may be reused.
        if (notifier_) notifier_->setEnabled(false);
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
        // Emitted last, because a slot may delete the watcher.
        emit failed(reason);
    }

    int fd_ = -1;
    QSocketNotifier* notifier_ = nullptr;
};

#endif

// Everywhere else (and in the tests on Linux too): the folder watcher reports no
// names, so every change of the folder is reported for each entry that exists
// now or existed before.
class PortableWatcher final : public DirectoryWatcher {
public:
    explicit PortableWatcher(const QString& folder) : folder_(folder) {
        if (!watcher_.addPath(folder)) {
            QTimer::singleShot(0, this, [this, folder] { emit failed("cannot watch " + folder); });
            return;
        }
        // Taken before any signal arrives, so files already present are not reported as Created
        // later.
        known_ = QDir(folder).entryList(QDir::Files | QDir::Hidden);
        // Files are watched one by one because a write inside a file does not change the folder
        // itself.
        for (const QString& f : known_) watcher_.addPath(folder + '/' + f);
        connect(&watcher_, &QFileSystemWatcher::directoryChanged, this, [this] { rescan(); });
        connect(&watcher_, &QFileSystemWatcher::fileChanged, this, [this](const QString& path) {
            // Qt sends fileChanged for a removed or renamed file too, so Modified can also arrive
            // for a name that is gone.
            emit changed(QFileInfo(path).fileName(), Change::Modified);
        });
        // Not every backend tells of the watched folder itself being moved away.
        identity_ = identityOf(folder_);
        connect(&identityCheck_, &QTimer::timeout, this, [this] {
            if (identityOf(folder_) != identity_) rescan();
        });
        identityCheck_.start(1000);
    }

private:
    void rescan() {
        if (stopped_) return;
        // A folder moved away and replaced at once still exists by name: Qt drops
        // the path from its list when the watched folder itself went.
        if (!watcher_.directories().contains(folder_) || !QFileInfo(folder_).isDir() ||
            identityOf(folder_) != identity_) {
            stopped_ = true;
            identityCheck_.stop();
            watcher_.disconnect(this);
            emit failed(QStringLiteral("the watched folder was removed or moved"));
            return;
        }
        const QStringList now = QDir(folder_).entryList(QDir::Files | QDir::Hidden);
        for (const QString& f : now) {
            // Qt stops watching a file that was removed or replaced by a rename, so each pass adds
            // the paths again.
            watcher_.addPath(folder_ + '/' + f);
            // With a and b known and b and c found, b is Modified, c is Created, and the loop
            // below reports a as Deleted.
            emit changed(f, known_.contains(f) ? Change::Modified : Change::Created);
        }
        for (const QString& f : known_) {
            if (!now.contains(f)) emit changed(f, Change::Deleted);
        }
        known_ = now;
    }

    QString folder_;
    QStringList known_;
    // The folder's device and inode where there are such things, else nothing.
    static std::pair<quint64, quint64> identityOf(const QString& path) {
#ifdef Q_OS_UNIX
        struct stat st {};
        // A path that is gone gives zeros, which differ from the identity recorded at the start
        // and so lead to a rescan that ends the watch.
        if (::stat(QFile::encodeName(path).constData(), &st) != 0) return {0, 0};
        return {quint64(st.st_dev), quint64(st.st_ino)};
#else
        Q_UNUSED(path);
        // Both sides of the comparison are equal here, so the timer never causes a rescan.
        return {0, 0};
#endif
    }

    QFileSystemWatcher watcher_;
    QTimer identityCheck_;
    std::pair<quint64, quint64> identity_;
    bool stopped_ = false;
};

}  // namespace

std::unique_ptr<DirectoryWatcher> DirectoryWatcher::create(const QString& folder) {
#ifdef Q_OS_LINUX
    return std::make_unique<InotifyWatcher>(folder);
#else
    return createPortable(folder);
#endif
}

std::unique_ptr<DirectoryWatcher> DirectoryWatcher::createPortable(const QString& folder) {
    return std::make_unique<PortableWatcher>(folder);
}

}  // namespace ostrel
