#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>
#include <utility>

#include <QList>
#include <QString>
#include <qcoro/qcorotask.h>

#include "core/common/date_time.h"
#include "core/common/files.h"
#include "core/providers/provider_container.h"

namespace ostrel {

class DirectoryWatcher;
class PreferenceStore;

// The stored record cannot be read; it is left as it is for the user to see.
class DamagedRecordError : public std::runtime_error {
public:
    explicit DamagedRecordError(const std::string& reason);
    // What the user is told.
    static QString message();
    const QString& reason() const { return reason_; }

private:
    QString reason_;
};

struct InstalledRecord {
    QString version;
    DateTime installedAt;  // local time
    bool operator==(const InstalledRecord&) const = default;
    QString toString() const;
};

// App id -> record, in the order the apps were first recorded.
class InstalledApps {
public:
    const InstalledRecord* find(const QString& appId) const;
    // Replaces the record in place, or appends it.
    void set(const QString& appId, InstalledRecord record);
    void remove(const QString& appId);
    const QList<std::pair<QString, InstalledRecord>>& entries() const { return entries_; }
    bool isEmpty() const { return entries_.isEmpty(); }
    bool operator==(const InstalledApps&) const = default;

private:
    QList<std::pair<QString, InstalledRecord>> entries_;
};

// What this hub installed and when, kept under "ostrel.installed_apps" of the
// preference store. Every read parses the stored text anew.
class InstalledAppsStore {
public:
    static constexpr const char* kKey = "ostrel.installed_apps";
    // Beside it, so the shared record keeps its format: app id -> the file put
    // in place. An app recorded without one counts as installed by hand.
    static constexpr const char* kFilesKey = "ostrel.installed_files";

    explicit InstalledAppsStore(std::shared_ptr<PreferenceStore> preferences,
                                std::function<DateTime()> now = DateTime::nowLocal);
    ~InstalledAppsStore();

    // The latest stored record, also when another process of the hub wrote it.
    // Throws DamagedRecordError when the stored text is damaged; it is never repaired.
    InstalledApps readAll() const;
    QCoro::Task<> markInstalled(QString appId, QString version, std::optional<InstalledFile> file = std::nullopt);
    QCoro::Task<> markRemoved(QString appId);
    // The file the hub put in place for the app; nothing when it did not
    // record one (or its record of them cannot be read).
    std::optional<InstalledFile> installedFile(const QString& appId) const;

    // Called on the event loop after the stored record changed: by this
    // store's own recordings, and, once watchOtherProcesses() ran, by
    // another process of the hub (a second window, the command line).
    int addListener(std::function<void()> listener);
    void removeListener(int id);
    // Watches the preference file for writes by other processes; without a
    // file (an in-memory store) there is nothing to watch.
    void watchOtherProcesses();
    // Reads the record again and tells the listeners when it is not what was
    // last seen.
    void recheck();

private:
    QCoro::Task<> change(std::function<void(InstalledApps&)> edit);
    QCoro::Task<> setFile(QString appId, std::optional<InstalledFile> file);
    void changed(const std::optional<QString>& text);

    std::shared_ptr<PreferenceStore> preferences_;
    std::function<DateTime()> now_;
    std::optional<QString> lastText_;
    std::vector<std::pair<int, std::function<void()>>> listeners_;
    int nextListener_ = 0;
    std::unique_ptr<DirectoryWatcher> watcher_;
};

extern const Provider<std::shared_ptr<InstalledAppsStore>> installedAppsStoreProvider;

}  // namespace ostrel
