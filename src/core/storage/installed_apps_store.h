#pragma once

#include <functional>
#include <memory>
#include <utility>

#include <QList>
#include <QString>
#include <qcoro/qcorotask.h>

#include "core/common/date_time.h"
#include "core/providers/provider_container.h"

namespace ostrel {

class PreferenceStore;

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

    explicit InstalledAppsStore(std::shared_ptr<PreferenceStore> preferences,
                                std::function<DateTime()> now = DateTime::nowLocal);

    // The latest stored record, also when another process of the hub wrote it.
    // Throws json::JsonError when the stored text is damaged; it is never repaired.
    InstalledApps readAll() const;
    QCoro::Task<> markInstalled(QString appId, QString version);
    QCoro::Task<> markRemoved(QString appId);

private:
    QCoro::Task<> change(std::function<void(InstalledApps&)> edit);

    std::shared_ptr<PreferenceStore> preferences_;
    std::function<DateTime()> now_;
};

extern const Provider<std::shared_ptr<InstalledAppsStore>> installedAppsStoreProvider;

}  // namespace ostrel
