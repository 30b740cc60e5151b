#pragma once

#include <memory>

#include <QObject>
#include <QString>

namespace ostrel {

// Change notifications for the entries directly inside one folder, with the
// name of the entry that changed (for a rename, the new name).
class DirectoryWatcher : public QObject {
    Q_OBJECT
public:
    enum class Change { Created, Modified, Deleted, MovedFrom, MovedTo, Overflow };
    Q_ENUM(Change)

    // The platform's watcher; it starts watching at once. Creation never
    // throws: a watcher that cannot start emits failed() on the event loop.
    static std::unique_ptr<DirectoryWatcher> create(const QString& folder);
    // The one built on QFileSystemWatcher, used where there is no native one.
    static std::unique_ptr<DirectoryWatcher> createPortable(const QString& folder);
    using Factory = std::unique_ptr<DirectoryWatcher> (*)(const QString& folder);

    ~DirectoryWatcher() override = default;

signals:
    // name is the entry's name inside the folder; empty for Overflow (events were lost).
    void changed(const QString& name, ostrel::DirectoryWatcher::Change change);
    // The watch ended and will send nothing more.
    void failed(const QString& reason);

protected:
    DirectoryWatcher() = default;
};

}  // namespace ostrel
