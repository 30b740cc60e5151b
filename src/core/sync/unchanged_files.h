#pragma once

#include <functional>
#include <mutex>
#include <optional>

#include <sys/stat.h>

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QString>

namespace ostrel {

// What was made of each file of a folder at its last read, kept while the
// file's size, change time and identity stay the same: a folder of sibling
// files is read again often, and most of them have not changed. Safe to use
// from any thread.
template <class T>
class UnchangedFiles {
public:
    // make(entry) for a file that changed since it was last made (or is new);
    // what it made last time for one that did not.
    T get(const QFileInfo& entry, const std::function<T()>& make) {
        const Stamp stamp = stampOf(entry);
        {
            std::lock_guard lock(mutex_);
            const auto it = kept_.constFind(entry.fileName());
            if (it != kept_.constEnd() && it->first == stamp) return it->second;
        }
        T made = make();
        std::lock_guard lock(mutex_);
        ++reads_;
        kept_.insert(entry.fileName(), {stamp, made});
        return made;
    }
    // Forgets the files that are gone.
    void keepOnly(const QSet<QString>& names) {
        std::lock_guard lock(mutex_);
        for (auto it = kept_.begin(); it != kept_.end();) it = names.contains(it.key()) ? std::next(it) : kept_.erase(it);
    }
    // How many files were read, in all: what a test or a benchmark counts.
    int reads() const {
        std::lock_guard lock(mutex_);
        return reads_;
    }

private:
    struct Stamp {
        quint64 device = 0, inode = 0;
        qint64 size = 0;
        qint64 changedNs = 0;  // status change: any write, or a file renamed in its place
        qint64 modifiedNs = 0;
        bool operator==(const Stamp&) const = default;
    };
    // Of the file a link leads to; an unreadable one never matches a kept stamp.
    static Stamp stampOf(const QFileInfo& entry) {
        struct stat info {};
        if (::stat(QFile::encodeName(entry.filePath()).constData(), &info) != 0) return Stamp{0, 0, -1, -1, -1};
        const auto ns = [](const timespec& t) { return static_cast<qint64>(t.tv_sec) * 1'000'000'000 + t.tv_nsec; };
#if defined(__APPLE__)
        return Stamp{static_cast<quint64>(info.st_dev), static_cast<quint64>(info.st_ino), info.st_size,
                     ns(info.st_ctimespec), ns(info.st_mtimespec)};
#else
        return Stamp{static_cast<quint64>(info.st_dev), static_cast<quint64>(info.st_ino), info.st_size,
                     ns(info.st_ctim), ns(info.st_mtim)};
#endif
    }

    mutable std::mutex mutex_;
    QHash<QString, std::pair<Stamp, T>> kept_;
    int reads_ = 0;
};

}  // namespace ostrel
