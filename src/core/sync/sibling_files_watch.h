#pragma once

#include <memory>

#include <QObject>
#include <QString>
#include <QTimer>

namespace ostrel {

class DirectoryWatcher;
class ProviderContainer;
class SharedStore;

// Keeps the Today panel and the Projects list in step with the sibling apps:
// a change in the shared folder's activity/ or projects/ (a file written,
// renamed in, removed, or the folder itself made or removed) refreshes what
// is shown from it, keeping it on screen meanwhile. Changes that come
// together are taken as one.
class SiblingFilesWatch : public QObject {
    Q_OBJECT
public:
    // How long a burst of changes is gathered before one refresh.
    static constexpr int kSettleMs = 20;

    SiblingFilesWatch(std::shared_ptr<ProviderContainer> container, std::shared_ptr<SharedStore> shared,
                      QObject* parent = nullptr);
    ~SiblingFilesWatch() override;

private:
    struct Folder {
        QString name;
        std::unique_ptr<DirectoryWatcher> watcher;
        QTimer settle;
    };
    void attach(Folder& folder);
    void refresh(const Folder& folder);

    std::weak_ptr<ProviderContainer> container_;
    std::shared_ptr<SharedStore> shared_;
    std::unique_ptr<DirectoryWatcher> root_;
    Folder activity_, projects_;
};

}  // namespace ostrel
