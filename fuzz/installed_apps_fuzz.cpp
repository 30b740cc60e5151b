// The installed-apps record as the preference store may hold it: read or
// rejected with DamagedRecordError (never repaired); a record that reads survives a
// change written back. The same bytes as the record of the files put in place:
// read or taken as none, never a crash, and one app's file written back leaves
// the others' as they were read.
#include <cstddef>
#include <cstdint>

#include "core/common/json.h"
#include "core/storage/installed_apps_store.h"
#include "core/storage/preference_store.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    auto preferences = std::make_shared<ostrel::InMemoryPreferenceStore>(
        QHash<QString, QString>{{QString::fromLatin1(ostrel::InstalledAppsStore::kKey), text}});
    ostrel::InstalledAppsStore store(preferences);
    try {
        const ostrel::InstalledApps before = store.readAll();
        // The in-memory store never suspends, so the task is done when it returns.
        auto task = store.markInstalled(QStringLiteral("fuzz-app"), QStringLiteral("1.0.0"));
        const ostrel::InstalledApps after = store.readAll();
        for (const auto& [id, record] : before.entries()) {
            if (id != QLatin1String("fuzz-app") && !(after.find(id) && after.find(id)->version == record.version))
                __builtin_trap();
        }
    } catch (const ostrel::DamagedRecordError&) {
    }

    auto filePreferences = std::make_shared<ostrel::InMemoryPreferenceStore>(
        QHash<QString, QString>{{QString::fromLatin1(ostrel::InstalledAppsStore::kFilesKey), text}});
    ostrel::InstalledAppsStore files(filePreferences);
    const std::optional<ostrel::InstalledFile> seen = files.installedFile(QStringLiteral("a"));
    ostrel::InstalledFile mine{QStringLiteral("/x.AppImage"), ostrel::FileIdentity{1, 2, 3, false}, QStringLiteral("ab"), {}};
    auto write = files.markInstalled(QStringLiteral("fuzz-app"), QStringLiteral("1.0.0"), mine);
    if (files.installedFile(QStringLiteral("fuzz-app")) != mine) __builtin_trap();
    if (files.installedFile(QStringLiteral("a")) != seen) __builtin_trap();
    return 0;
}
