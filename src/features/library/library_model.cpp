#include "library_model.h"

#include <QPointer>

#include "app/tabs.h"
#include "core/catalog/catalog_repository.h"
#include "core/common/background.h"
#include "core/common/log.h"
#include "core/installer/app_installer.h"
#include "core/installer/install_controller.h"
#include "core/launcher/app_launcher.h"
#include "core/storage/installed_apps_store.h"
#include "core/updates/apps_on_disk.h"
#include "ui/format.h"

namespace ostrel {

LibraryModel::LibraryModel(QObject* parent)
    : ViewModel(parent),
      rows_({"appId", "name", "letter", "accent", "accentValid", "iconSource", "hasUpdate", "subtitle", "rollbackText", "launchProblem"}) {}

QString LibraryModel::updatesPhrase(int64_t n) {
    return pluralUk(n, QStringLiteral("оновлення доступне"), QStringLiteral("оновлення доступні"),
                    QStringLiteral("оновлень доступно"));
}

QString LibraryModel::headingFor(int64_t installed, int64_t total) {
    return QStringLiteral("БІБЛІОТЕКА · %1 З %2").arg(installed).arg(total);
}

QString LibraryModel::subtitleFor(const LibraryEntry& entry) {
    const QString version = entry.previousVersion && entry.recordedVersion ? *entry.recordedVersion
                                                                           : entry.release->version;
    return QStringLiteral("v") + version + QStringLiteral(" · ") + entry.app.tagline;
}

QString LibraryModel::updatesTitle() const {
    return QStringLiteral("%1 %2").arg(updates_.size()).arg(updatesPhrase(updates_.size()));
}

QStringList LibraryModel::updateLines() const {
    QStringList lines;
    for (const PendingUpdate& u : updates_)
        lines << u.app.name + QStringLiteral(": v") + u.installedVersion + QStringLiteral(" → v") + u.release.version;
    return lines;
}

QString LibraryModel::changelogHeading() const {
    if (updates_.isEmpty() || updates_.first().release.changelog.isEmpty()) return {};
    const PendingUpdate& first = updates_.first();
    return QStringLiteral("У %1 v%2:").arg(first.app.name, first.release.version);
}

QStringList LibraryModel::changelog() const {
    return updates_.isEmpty() ? QStringList() : updates_.first().release.changelog;
}

void LibraryModel::start() {
    catalogSubscription_ = container().listen(
        catalogProvider,
        [this](const AsyncValue<Catalog>& catalog) {
            catalog.when(
                [this] {
                    catalog_.reset();
                    retrying_ = false;
                    state_ = State::Loading;
                    emit changed();
                },
                [this](const Catalog& c) {
                    retrying_ = false;
                    catalog_ = c;
                    originLine_ = catalogOriginLine(container().read(catalogRepositoryProvider)->lastOrigin());
                    // The previous result stays on screen until the new one is ready.
                    runInBackground(checkAll(c, ++generation_), QStringLiteral("[Library] disk check failed:"));
                },
                [this, loading = catalog.isLoading()](const std::exception_ptr&) {
                    catalog_.reset();
                    retrying_ = loading;
                    state_ = State::Error;
                    emit changed();
                });
        },
        true);
    updatesSubscription_ = container().listen(
        pendingUpdatesProvider,
        [this](const AsyncValue<QList<PendingUpdate>>& updates) {
            updates_ = updates.maybeWhen([](const QList<PendingUpdate>& list) { return list; },
                                         [] { return QList<PendingUpdate>(); });
            if (catalog_) runInBackground(checkAll(*catalog_, ++generation_), QStringLiteral("[Library] disk check failed:"));
        },
        true);
}

QCoro::Task<> LibraryModel::checkAll(Catalog catalog, uint64_t generation) {
    QPointer<LibraryModel> self(this);
    const OsFamily os = container().read(currentOsProvider);
    const auto launcher = container().read(appLauncherProvider);
    const auto installer = container().read(appInstallerProvider);
    const QList<AppOnDisk> apps =
        co_await appsOnDisk(catalog, os, launcher, container().read(installedAppsStoreProvider)->readAll());
    if (!self || generation != generation_) co_return;
    entries_.clear();
    for (const AppOnDisk& a : apps) {
        LibraryEntry entry{a.app, a.release, a.onDisk};
        entry.recordedVersion = a.recorded;
        // A kept version is offered only for what this hub installed and recorded.
        if (a.onDisk && a.recorded) {
            if (auto previous = installer->previousOf(a.app.id, a.release.place())) entry.previousVersion = previous->version;
        }
        entries_.append(std::move(entry));
    }
    catalogSize_ = catalog.apps.size();
    show();
}

void LibraryModel::show() {
    QList<QVariantMap> rows;
    for (const LibraryEntry& e : entries_) {
        if (!e.installed) continue;
        const bool hasUpdate = std::any_of(updates_.begin(), updates_.end(),
                                           [&](const PendingUpdate& u) { return u.app.id == e.app.id; });
        const auto accent = parseHex(e.app.accentColor);
        rows.append({{"appId", e.app.id},
                     {"name", e.app.name},
                     {"letter", firstGrapheme(e.app.name)},
                     {"accent", accent.value_or(QColor())},
                     {"accentValid", accent.has_value()},
                     {"iconSource", appIconSource(e.app.iconAsset)},
                     {"hasUpdate", hasUpdate},
                     {"subtitle", subtitleFor(e)},
                     {"rollbackText", e.previousVersion ? InstallController::rollbackLabel(*e.previousVersion) : QString()},
                     {"launchProblem", launchProblems_.value(e.app.id)}});
    }
    heading_ = headingFor(rows.size(), catalogSize_);
    rows_.setRows(std::move(rows));
    state_ = State::Ready;
    emit changed();
}

void LibraryModel::updateAll() {
    if (!started()) return;
    for (const PendingUpdate& u : updates_) {
        try {
            InstallController& controller = container().notifier(installControllerProvider(u.app));
            runInBackground(controller.startInstall(), QStringLiteral("[Library] update of %1 failed:").arg(u.app.id));
        } catch (const std::exception& e) {
            logLine(QStringLiteral("[Library] update of %1 failed: %2").arg(u.app.id, QString::fromUtf8(e.what())));
        }
    }
}

void LibraryModel::launch(const QString& appId) {
    if (!started()) return;
    for (const LibraryEntry& e : entries_) {
        if (e.app.id != appId || !e.release) continue;
        if (launchProblems_.remove(appId) > 0) show();
        tasks_.start(startAndTell(e.app, *e.release), QStringLiteral("[Library] launch of %1 failed:").arg(appId));
    }
}

QCoro::Task<> LibraryModel::startAndTell(AppEntry app, PlatformRelease release) {
    const std::shared_ptr<Cancellation> gone = tasks_.cancellation();
    const auto launcher = container().read(appLauncherProvider);
    const std::optional<LaunchFailure> failed = co_await startApp(*launcher, app.name, release.place(), gone);
    // The model may be on its way out once the watch ends.
    if (gone->isCancelled() || !failed) co_return;
    logLine(QStringLiteral("[Library] launch of %1 failed: %2").arg(app.id, failed->detail));
    launchProblems_.insert(app.id, failed->message);
    show();
}

namespace {
// The row has no place for a failure; the app's page shows it, the log keeps it.
QCoro::Task<> rollBackAndTell(std::shared_ptr<InstallController> controller) {
    co_await controller->rollback();
    if (const auto* failure = std::get_if<InstallFailure>(&controller->state()))
        logLine(QStringLiteral("[Library] rollback of %1 failed: %2 %3")
                    .arg(controller->app().id, failure->message, failure->detail));
}
}  // namespace

void LibraryModel::rollback(const QString& appId) {
    if (!started()) return;
    for (const LibraryEntry& e : entries_) {
        if (e.app.id != appId || !e.release || !e.previousVersion) continue;
        try {
            // Lives until its run ends; the record it writes brings the rows up to date.
            InstallController& controller = container().notifier(installControllerProvider(e.app));
            runInBackground(rollBackAndTell(controller.shared_from_this()),
                            QStringLiteral("[Library] rollback of %1 failed:").arg(appId));
        } catch (const std::exception& ex) {
            logLine(QStringLiteral("[Library] rollback of %1 failed: %2").arg(appId, QString::fromUtf8(ex.what())));
        }
    }
}

void LibraryModel::goToDiscover() {
    if (started()) container().notifier(selectedTabProvider).setState(ShellTab::discover);
}

void LibraryModel::retry() {
    if (started()) container().invalidate(catalogProvider);
}

}  // namespace ostrel
