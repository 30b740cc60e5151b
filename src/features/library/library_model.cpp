#include "library_model.h"

#include <functional>

#include <QPointer>

#include "app/tabs.h"
#include "core/catalog/catalog_repository.h"
#include "core/common/background.h"
#include "core/common/log.h"
#include "core/common/spoken.h"
#include "core/installer/app_installer.h"
#include "core/installer/install_controller.h"
#include "core/launcher/app_launcher.h"
#include "core/storage/installed_apps_store.h"
#include "core/updates/apps_on_disk.h"
#include "core/updates/auto_updates.h"
#include "ui/format.h"

namespace ostrel {

namespace {
// The last "Перевірити оновлення" of this run and whether it reached the
// network: the line stays when the Library is shown again.
struct UpdateCheck {
    DateTime at;
    bool reachedNetwork = false;
    bool operator==(const UpdateCheck&) const = default;
};
const StateProvider<std::optional<UpdateCheck>> lastUpdateCheckProvider(
    "lastUpdateCheckProvider", [](Ref&) { return std::optional<UpdateCheck>(); });
}  // namespace

LibraryModel::LibraryModel(QObject* parent)
    : ViewModel(parent),
      rows_({"appId", "name", "letter", "accent", "accentValid", "iconSource", "hasUpdate",
             "subtitle", "rollbackText", "spokenSubtitle", "launchProblem"}) {}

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
                [this, refreshing = catalog.isRefreshing()](const Catalog& c) {
                    // A reload under way still shows the previous catalog; the check ends with its outcome.
                    if (refreshing) return;
                    retrying_ = false;
                    catalog_ = c;
                    const CatalogOrigin origin = container().read(catalogRepositoryProvider)->lastOrigin();
                    originLine_ = catalogOriginLine(origin);
                    if (checkingUpdates_) {
                        checkingUpdates_ = false;
                        container().notifier(lastUpdateCheckProvider)
                            .setState(UpdateCheck{now_(), origin.kind == CatalogOrigin::Kind::network});
                    }
                    // The previous result stays on screen until the new one is ready.
                    runInBackground(checkAll(c, ++generation_), QStringLiteral("[Library] disk check failed:"));
                },
                [this, loading = catalog.isLoading()](const std::exception_ptr&) {
                    if (!loading && checkingUpdates_) {
                        checkingUpdates_ = false;
                        container().notifier(lastUpdateCheckProvider).setState(UpdateCheck{now_(), false});
                    }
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
    lastCheckSubscription_ = container().listen(
        lastUpdateCheckProvider,
        [this](const std::optional<UpdateCheck>& check) {
            checkedAt_ = check ? std::optional(check->at) : std::nullopt;
            checkReachedNetwork_ = check && check->reachedNetwork;
            emit changed();
        },
        true);
    backgroundSubscription_ = container().listen(
        backgroundUpdatesProvider,
        [this](const QList<BackgroundUpdate>& updates) {
            backgroundNotice_ = BackgroundUpdates::notice(updates);
            emit changed();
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
        const auto update =
            std::find_if(updates_.begin(), updates_.end(),
                         [&](const PendingUpdate& u) { return u.app.id == e.app.id; });
        const bool hasUpdate = update != updates_.end();
        // The shown line names the catalog's version; spoken, a pending update says from which to
        // which.
        const QString spokenSubtitle =
            hasUpdate ? spokenText(QStringLiteral("Оновлення v%1 → v%2. ")
                                       .arg(update->installedVersion, update->release.version) +
                                   e.app.tagline)
                      : spokenText(subtitleFor(e));
        const auto accent = parseHex(e.app.accentColor);
        rows.append(
            {{"appId", e.app.id},
             {"name", e.app.name},
             {"letter", firstGrapheme(e.app.name)},
             {"accent", accent.value_or(QColor())},
             {"accentValid", accent.has_value()},
             {"iconSource", appIconSource(e.app.iconAsset)},
             {"hasUpdate", hasUpdate},
             {"subtitle", subtitleFor(e)},
             {"rollbackText",
              e.previousVersion ? InstallController::rollbackLabel(*e.previousVersion) : QString()},
             {"spokenSubtitle", spokenSubtitle},
             {"launchProblem", launchProblems_.value(e.app.id)}});
    }
    heading_ = headingFor(rows.size(), catalogSize_);
    rows_.setRows(std::move(rows));
    state_ = State::Ready;
    emit changed();
}

namespace {
// The run goes on to its end without the Library; the model hears how it went while it stands.
QCoro::Task<> updateAndTell(std::shared_ptr<InstallController> controller, QPointer<LibraryModel> model,
                            std::function<void(std::optional<QString>)> ended) {
    co_await controller->startInstall();
    if (!model) co_return;
    const auto* failure = std::get_if<InstallFailure>(&controller->state());
    ended(failure ? std::optional<QString>(failure->message) : std::nullopt);
}
}  // namespace

void LibraryModel::updateAll() {
    if (!started()) return;
    const uint64_t round = ++updateRound_;
    updatesRunning_ = 1;  // this loop's own hold: a run that ends at once cannot close the round early
    updating_.clear();
    ended_.clear();
    updateResult_.clear();
    emit changed();
    for (const PendingUpdate& u : updates_) {
        try {
            InstallController& controller = container().notifier(installControllerProvider(u.app));
            ++updatesRunning_;
            const QString name = u.app.name;
            updating_.append(name);
            runInBackground(updateAndTell(controller.shared_from_this(), QPointer<LibraryModel>(this),
                                          [this, round, name](const std::optional<QString>& failure) {
                                              updateEnded(round, name, failure);
                                          }),
                            QStringLiteral("[Library] update of %1 failed:").arg(u.app.id));
        } catch (const std::exception& e) {
            logLine(QStringLiteral("[Library] update of %1 failed: %2").arg(u.app.id, QString::fromUtf8(e.what())));
        }
    }
    updateEnded(round, {}, std::nullopt);
}

void LibraryModel::updateEnded(uint64_t round, const QString& name, const std::optional<QString>& failure) {
    if (round != updateRound_) return;
    if (!name.isEmpty()) ended_.insert(name, failure);
    if (--updatesRunning_ > 0) return;
    if (updating_.isEmpty()) return;
    QStringList updated;
    QList<std::pair<QString, QString>> failed;
    for (const QString& n : updating_) {
        const std::optional<QString> why = ended_.value(n);
        if (why) failed.append({n, *why});
        else updated.append(n);
    }
    updateResult_ = updateResultFor(updated, failed);
    emit changed();
}

QString LibraryModel::updateResultFor(const QStringList& updated, const QList<std::pair<QString, QString>>& failed) {
    QStringList sentences;
    if (!updated.isEmpty()) sentences << QStringLiteral("Оновлено: ") + updated.join(QStringLiteral(", ")) + '.';
    for (const auto& [name, why] : failed) sentences << QStringLiteral("Не вдалося оновити ") + name + QStringLiteral(": ") + why;
    return sentences.join(' ');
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

QString LibraryModel::freshnessLineFor(const DateTime& checkedAt, bool reachedNetwork, int64_t updates) {
    const DateTime::Fields f = checkedAt.toLocal().fields();
    const QString at = QStringLiteral("%1:%2").arg(f.hour, 2, 10, QLatin1Char('0')).arg(f.minute, 2, 10, QLatin1Char('0'));
    if (!reachedNetwork) return QStringLiteral("Перевірити о %1 не вдалося: сервер недоступний").arg(at);
    return QStringLiteral("Перевірено о %1 · ").arg(at) +
           (updates == 0 ? QStringLiteral("оновлень немає") : QStringLiteral("%1 %2").arg(updates).arg(updatesPhrase(updates)));
}

QString LibraryModel::freshnessLine() const {
    if (checkingUpdates_) return QStringLiteral("Перевіряю каталог…");
    return checkedAt_ ? freshnessLineFor(*checkedAt_, checkReachedNetwork_, updates_.size()) : QString();
}

void LibraryModel::checkForUpdates() {
    if (!started() || checkingUpdates_) return;
    checkingUpdates_ = true;
    emit changed();
    container().invalidate(catalogProvider);
}

void LibraryModel::dismissBackgroundNotice() {
    if (started()) container().notifier(backgroundUpdatesProvider).clear();
}

}  // namespace ostrel
