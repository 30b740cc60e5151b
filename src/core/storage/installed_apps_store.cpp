/*
 * Keeps two JSON documents in a PreferenceStore: one maps app ids to a version and install time,
 * the other maps them to the identity of the installed file. Edits run as read-change-write
 * callbacks inside the store's update, so they start from the text it hands over, not from a copy
 * held here. The two documents differ in strictness: a damaged version record raises
 * DamagedRecordError, while damaged file identities just count as absent. Listeners hear about the
 * version record only, through one text comparison shared by local writes and by the directory
 * watcher.
 */
#include "installed_apps_store.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include <QFileInfo>

#include "core/common/directory_watcher.h"
#include "core/common/json.h"
#include "core/storage/preference_store.h"

namespace ostrel {

const Provider<std::shared_ptr<InstalledAppsStore>> installedAppsStoreProvider(
    "installedAppsStoreProvider", [](Ref&) -> std::shared_ptr<InstalledAppsStore> {
        throw UnimplementedError("installedAppsStoreProvider must be overridden at app start");
    });

DamagedRecordError::DamagedRecordError(const std::string& reason)
    : std::runtime_error(reason), reason_(QString::fromStdString(reason)) {}

QString DamagedRecordError::message() {
    return QStringLiteral("Список встановлених застосунків пошкоджений: Ostrel не може його прочитати "
                          "і нічого в ньому не змінює.");
}

QString InstalledRecord::toString() const {
    return QStringLiteral("InstalledRecord(version: %1, installedAt: %2)")
        .arg(version, QString::fromStdString(installedAt.toIso8601()));
}

// The pointer refers into the list itself, so use it before the next set or remove on the same
// object, which may move or drop the entry.
const InstalledRecord* InstalledApps::find(const QString& appId) const {
    for (const auto& [id, record] : entries_) {
        if (id == appId) return &record;
    }
    return nullptr;
}

// Keeps at most one entry per id: a known id is overwritten in place and keeps its position, a new
// one goes to the end.
void InstalledApps::set(const QString& appId, InstalledRecord record) {
    for (auto& [id, existing] : entries_) {
        if (id == appId) {
            existing = std::move(record);
            return;
        }
    }
    entries_.append({appId, std::move(record)});
}

void InstalledApps::remove(const QString& appId) {
    entries_.removeIf([&](const auto& e) { return e.first == appId; });
}

InstalledAppsStore::InstalledAppsStore(std::shared_ptr<PreferenceStore> preferences, std::function<DateTime()> now)
    : preferences_(std::move(preferences)), now_(std::move(now)) {}

namespace {

// Absent text means nothing was installed yet and gives an empty list. Otherwise it is all or
// nothing: one entry with a missing field or an unparsable installedAt rejects the whole record,
// so no caller works from a partial list.
InstalledApps parseRecordOrThrow(const std::optional<QString>& text) {
    InstalledApps apps;
    if (!text) return apps;
    const QByteArray utf8 = text->toUtf8();
    const json::Json document = json::parse(std::string_view(utf8.constData(), static_cast<size_t>(utf8.size())));
    json::requireObject(document, InstalledAppsStore::kKey);
    for (const auto& [id, value] : document.items()) {
        const json::Json& object = json::requireObject(value, id);
        const QString installedAt = json::requiredString(object, "installedAt");
        const std::optional<DateTime> when = DateTime::parse(installedAt.toStdString());
        if (!when) throw json::JsonError("installedAt of " + id + " is not a date-time: " + installedAt.toStdString());
        apps.set(QString::fromStdString(id), InstalledRecord{json::requiredString(object, "version"), *when});
    }
    return apps;
}

// Only JSON errors become DamagedRecordError; other exceptions pass through unchanged.
InstalledApps parseRecord(const std::optional<QString>& text) {
    try {
        return parseRecordOrThrow(text);
    } catch (const json::JsonError& e) {
        throw DamagedRecordError(e.what());
    }
}

// Writes exactly the two fields parseRecordOrThrow reads. Other keys in a stored entry vanish at
// the next edit, so a new field has to be added in both functions.
QString recordText(const InstalledApps& apps) {
    json::Json document = json::Json::object();
    for (const auto& [id, record] : apps.entries()) {
        document[id.toStdString()] = {{"version", record.version.toStdString()},
                                      {"installedAt", record.installedAt.toLocal().toIso8601()}};
    }
    return QString::fromStdString(json::dump(document));
}

}  // namespace

// Defined where directory_watcher.h is included, so the watcher's full type is known when watcher_
// is destroyed.
InstalledAppsStore::~InstalledAppsStore() = default;

InstalledApps InstalledAppsStore::readAll() const {
    return parseRecord(preferences_->readLatest(QString::fromLatin1(kKey)));
}

int InstalledAppsStore::addListener(std::function<void()> listener) {
    // The first listener sets the baseline for later comparisons. Without it, the first recheck
    // could report text that was already there as a change.
    if (listeners_.empty()) lastText_ = preferences_->getString(QString::fromLatin1(kKey));
    listeners_.emplace_back(++nextListener_, std::move(listener));
    return nextListener_;
}

void InstalledAppsStore::removeListener(int id) {
    std::erase_if(listeners_, [id](const auto& l) { return l.first == id; });
}

// Stays silent when the text is the one last seen. If a local write turns A into B, change()
// announces B, and the watcher's later recheck reads B again and stops here. lastText_ is stored
// before the calls, so a listener that triggers another check with the same text does not start a
// second round.
void InstalledAppsStore::changed(const std::optional<QString>& text) {
    if (text == lastText_) return;
    lastText_ = text;
    // A listener may remove itself or others: tell the ones there now.
    const auto listeners = listeners_;
    for (const auto& [id, listener] : listeners) {
        // The copy fixes who may be called, the live list who still is. With listeners 1, 2 and 3,
        // if 1 removes 2, then 2 is skipped and 3 is still called; one added during the round
        // waits for the next change.
        if (std::any_of(listeners_.begin(), listeners_.end(), [id = id](const auto& l) { return l.first == id; }))
            listener();
    }
}

void InstalledAppsStore::recheck() {
    try {
        changed(preferences_->readLatest(QString::fromLatin1(kKey)));
    } catch (const std::exception&) {
        // A value of another type: the next reader reports it.
    }
}

// Does nothing when the store has no file path or a watcher already exists, so repeated calls are
// harmless.
void InstalledAppsStore::watchOtherProcesses() {
    const QString file = preferences_->filePath();
    if (file.isEmpty() || watcher_) return;
    const QFileInfo info(file);
    watcher_ = DirectoryWatcher::create(info.absolutePath());
    QObject::connect(watcher_.get(), &DirectoryWatcher::changed, watcher_.get(),
                     [this, name = info.fileName()](const QString& entry, DirectoryWatcher::Change) {
                         // The whole directory is watched, so events for other files are dropped
                         // by name. An event without a name might concern this file, so it
                         // triggers a check too.
                         if (entry.isEmpty() || entry == name) recheck();
                     });
}

QCoro::Task<> InstalledAppsStore::markInstalled(QString appId, QString version, std::optional<InstalledFile> file) {
    // The file first: a crash between the two leaves an identity without a
    // version, which names nothing installed, never a version without its file.
    co_await setFile(appId, std::move(file));
    // The time is taken after the file identity has been stored. Passing no file erases any
    // identity left from an earlier install.
    const InstalledRecord record{version, now_().toLocal()};
    std::function<void(InstalledApps&)> edit = [appId, record](InstalledApps& apps) { apps.set(appId, record); };
    co_await change(edit);
}

// Reverse order of markInstalled, for the same reason: stopping between the steps leaves an
// identity without a version. If the version record is damaged, change() throws and the identity
// stays untouched.
QCoro::Task<> InstalledAppsStore::markRemoved(QString appId) {
    std::function<void(InstalledApps&)> edit = [appId](InstalledApps& apps) { apps.remove(appId); };
    co_await change(edit);
    co_await setFile(appId, std::nullopt);
}

namespace {

json::Json filesDocument(const std::optional<QString>& text) {
    if (!text || text->isEmpty()) return json::Json::object();
    const QByteArray utf8 = text->toUtf8();
    try {
        json::Json document = json::parse(std::string_view(utf8.constData(), static_cast<size_t>(utf8.size())));
        if (document.is_object()) return document;
    } catch (const std::exception&) {
    }
    // Unreadable: every app counts as installed by hand until it is installed again.
    return json::Json::object();
}

// The fields read with required* must be present, or the entry yields nothing. folder and sha256
// may be missing and default to false and an empty string. An artefact that is not an object is
// ignored, but an incomplete artefact object discards the whole entry.
std::optional<InstalledFile> fileFrom(const json::Json& value) {
    try {
        if (!value.is_object()) return std::nullopt;
        InstalledFile file;
        file.path = json::requiredString(value, "path");
        file.identity.device = json::requiredUnsigned(value, "device");
        file.identity.inode = json::requiredUnsigned(value, "inode");
        file.identity.size = json::requiredInt(value, "size");
        file.identity.folder = value.value("folder", false);
        file.sha256 = QString::fromStdString(value.value("sha256", std::string()));
        if (const auto a = value.find("artefact"); a != value.end() && a->is_object()) {
            InstalledFile::Artefact artefact;
            artefact.path = json::requiredString(*a, "path");
            artefact.identity.device = json::requiredUnsigned(*a, "device");
            artefact.identity.inode = json::requiredUnsigned(*a, "inode");
            artefact.identity.size = json::requiredInt(*a, "size");
            file.artefact = artefact;
        }
        return file;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace

// Never tells the caller why there is no identity: a failed read, an unreadable document, an
// unknown id and a malformed entry all give nullopt.
std::optional<InstalledFile> InstalledAppsStore::installedFile(const QString& appId) const {
    std::optional<QString> text;
    try {
        text = preferences_->readLatest(QString::fromLatin1(kFilesKey));
    } catch (const std::exception&) {
        return std::nullopt;
    }
    const json::Json document = filesDocument(text);
    const auto it = document.find(appId.toStdString());
    if (it == document.end()) return std::nullopt;
    return fileFrom(*it);
}

QCoro::Task<> InstalledAppsStore::setFile(QString appId, std::optional<InstalledFile> file) {
    PreferenceStore::Change update = [appId, file](const std::optional<QString>& current) -> std::optional<QString> {
        json::Json document = filesDocument(current);
        if (file) {
            // Replaces the whole entry, so an artefact from a previous install does not survive
            // when the new file has none.
            document[appId.toStdString()] = {{"path", file->path.toStdString()},
                                             {"device", file->identity.device},
                                             {"inode", file->identity.inode},
                                             {"size", file->identity.size},
                                             {"folder", file->identity.folder},
                                             {"sha256", file->sha256.toStdString()}};
            if (file->artefact)
                document[appId.toStdString()]["artefact"] = {{"path", file->artefact->path.toStdString()},
                                                             {"device", file->artefact->identity.device},
                                                             {"inode", file->artefact->identity.inode},
                                                             {"size", file->artefact->identity.size}};
        } else {
            document.erase(appId.toStdString());
        }
        return QString::fromStdString(json::dump(document));
    };
    co_await preferences_->update(QString::fromLatin1(kFilesKey), update);
}

QCoro::Task<> InstalledAppsStore::change(std::function<void(InstalledApps&)> edit) {
    // Read, changed and written under the store's lock against the latest text:
    // a record written meanwhile by another process of the hub is kept.
    PreferenceStore::Change update = [edit](const std::optional<QString>& current) -> std::optional<QString> {
        // A damaged record throws here, before any replacement text is produced, so an edit never
        // overwrites it with a fresh list.
        InstalledApps apps = parseRecord(current);
        edit(apps);
        return recordText(apps);
    };
    co_await preferences_->update(QString::fromLatin1(kKey), update);
    // Reached only after the update has succeeded, so listeners are not told of a write that
    // failed.
    changed(preferences_->getString(QString::fromLatin1(kKey)));
}

}  // namespace ostrel
