#include "install_controller.h"

#include <chrono>

#include <QFileInfo>
#include <QLockFile>
#include <qcoro/qcorotimer.h>
#include <QRegularExpression>
#include <QUrl>

#include "core/common/background.h"
#include "core/common/files.h"
#include "core/common/log.h"
#include "core/common/wording.h"
#include "core/installer/app_installer.h"
#include "core/installer/desktop_entries.h"
#include "core/launcher/app_launcher.h"
#include "core/platform/install_paths.h"
#include "core/storage/installed_apps_store.h"
#include "core/updates/pending_updates.h"
#include "core/updates/version.h"

namespace ostrel {

const Provider<std::shared_ptr<Cancellation>> containerLifetimeProvider(
    "containerLifetimeProvider", [](Ref& ref) {
        auto lifetime = std::make_shared<Cancellation>();
        // Disposed only with the container: a controller that merely lost its
        // listeners keeps waiting for what it still does.
        ref.onDispose([lifetime] { lifetime->cancel(); });
        return lifetime;
    });

const Provider<std::shared_ptr<InstallRuns>> installRunsProvider(
    "installRunsProvider", [](Ref&) { return std::make_shared<InstallRuns>(); });

std::shared_ptr<InstallController> InstallRuns::runningFor(const QString& appId) const {
    for (const auto& [id, run] : runs_) {
        if (id == appId) return run.lock();
    }
    return nullptr;
}

void InstallRuns::begin(const QString& appId, const std::shared_ptr<InstallController>& controller) {
    std::erase_if(runs_, [&](const auto& r) { return r.first == appId || r.second.expired(); });
    runs_.emplace_back(appId, controller);
}

void InstallRuns::end(const QString& appId, const InstallController* controller) {
    std::erase_if(runs_, [&](const auto& r) { return r.first == appId && r.second.lock().get() == controller; });
}

const StateNotifierFamily<InstallController, AppEntry> installControllerProvider(
    "installControllerProvider", [](Ref& ref, const AppEntry& app) {
        const OsFamily os = ref.watch(currentOsProvider);
        std::optional<PlatformRelease> release = app.releaseFor(os);
        if (!release) throw std::logic_error(("No release of " + app.id + " for " + osFamilyQualifiedName(os)).toStdString());
        InstallController::Services services{ref.watch(downloadManagerProvider), ref.watch(appInstallerProvider),
                                             ref.watch(appLauncherProvider), ref.watch(installedAppsStoreProvider),
                                             ref.watch(installRunsProvider), ref.watch(desktopEntriesProvider)};
        auto store = services.store;
        auto controller =
            std::make_shared<InstallController>(app, std::move(*release), std::move(services), ref.keepAlive());
        // What is on disk changed (a recording here or by another process of
        // the hub): an idle controller shows it.
        std::weak_ptr<InstallController> weak = controller;
        const int listener = store->addListener([weak] {
            if (auto c = weak.lock(); c && !c->busy()) c->refreshInBackground();
        });
        ref.onDispose([store, listener] { store->removeListener(listener); });
        controller->waitUntilGone(ref.watch(containerLifetimeProvider));
        if (!controller->followRunningInstall()) controller->refreshInBackground();
        return controller;
    });

QString toString(const InstallState& state) {
    struct Text {
        QString operator()(const InstallIdle& s) const {
            const QString kept =
                s.previousVersion ? QStringLiteral(", previousVersion: ") + *s.previousVersion : QString();
            return QStringLiteral("InstallIdle(installed: %1, installedVersion: %2, updateAvailable: %3%4)")
                .arg(s.installed ? "true" : "false", s.installedVersion.value_or(QStringLiteral("null")),
                     s.updateAvailable ? "true" : "false", kept);
        }
        QString operator()(const InstallDownloading& s) const {
            return QStringLiteral("InstallDownloading(%1 / %2, %3 B/s)")
                .arg(s.progress.received)
                .arg(s.progress.total)
                .arg(s.progress.bytesPerSecond);
        }
        QString operator()(const InstallInstalling& s) const { return "InstallInstalling(" + s.message + ")"; }
        QString operator()(const InstallSuccess&) const { return QStringLiteral("InstallSuccess()"); }
        QString operator()(const InstallHandedOff& s) const { return "InstallHandedOff(" + s.message + ")"; }
        QString operator()(const InstallFailure& s) const { return "InstallFailure(" + s.message + ")"; }
    };
    return std::visit(Text{}, state);
}

InstallController::InstallController(AppEntry app, PlatformRelease release, Services services, KeepAlive keepAlive)
    : StateNotifier<InstallState>(InstallIdle{}),
      app_(std::move(app)),
      release_(std::move(release)),
      services_(std::move(services)),
      keepAlive_(std::move(keepAlive)) {}

void InstallController::refreshInBackground() {
    runInBackground(refresh(), QStringLiteral("[Install] refresh of ") + app_.id + QStringLiteral(" failed:"));
}

QCoro::Task<> InstallController::refresh() {
    auto self = shared_from_this();
    const AppPlace place = release_.place();
    const bool installed = co_await services_.launcher->isInstalled(place);
    const InstalledApps apps = services_.store->readAll();
    const InstalledRecord* record = apps.find(app_.id);
    InstallIdle idle;
    idle.installed = installed;
    if (record) idle.installedVersion = record->version;
    idle.updateAvailable = installed && record && isNewerVersion(release_.version, record->version);
    if (installed && record) {
        if (auto previous = services_.installer->previousOf(app_.id, place)) idle.previousVersion = previous->version;
    }
    setState(idle);
}

InstallPlan InstallController::planFor(const QString& fileName, bool recorded) const {
    InstallPlan plan{{release_.downloadUrl, fileName, release_.sha256, release_.sizeBytes}, release_.place()};
    plan.download.installTarget = plan.place.target;
    // An update may be built from the installed version's blocks.
    if (recorded && release_.blockMapUrl)
        plan.download.delta = DeltaSource{plan.place.target, *release_.blockMapUrl, release_.blockMapSha256};
    return plan;
}

QString InstallController::filenameFromUrl(const QString& url) const {
    return downloadFileName(url, app_.id + QLatin1Char('-') + release_.version);
}

InstallFailure InstallController::failureFor(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const ChecksumMismatch& e) {
        return {e.message(), {}};
    } catch (const ChecksumMissing&) {
        return {ChecksumMissing::message(), {}};
    } catch (const DamagedRecordError& e) {
        return {DamagedRecordError::message(), e.reason()};
    } catch (const DiskSpaceError& e) {
        return {e.message(), QString::fromUtf8(e.what())};
    } catch (const DownloadError& e) {
        if (e.kind() == DownloadError::Kind::cancelled) return {QStringLiteral("Завантаження скасоване."), {}};
        return {QStringLiteral("Помилка завантаження: ") +
                    (e.description().isEmpty() ? DownloadError::kindName(e.kind()) : e.description()),
                e.detail()};
    } catch (const std::exception& e) {
        const QString text = QString::fromUtf8(e.what());
        return {kUnexpectedErrorText + text, text};
    } catch (...) {
        return {QStringLiteral("Несподівана помилка: невідома помилка"), {}};
    }
}

bool InstallController::busy() const {
    const auto followed = followed_.lock();
    return running_ || (followed && followed->running_);
}

bool InstallController::followRunningInstall() {
    const auto running = services_.runs->runningFor(app_.id);
    if (!running || running.get() == this) return false;
    followed_ = running;
    running->followers_.push_back(weak_from_this());
    setState(running->state());
    std::weak_ptr<InstallController> weak = weak_from_this();
    running->addListener([weak](const InstallState& state) {
        if (auto self = weak.lock(); self && self->busy()) self->setState(state);
    });
    return true;
}

void InstallController::followedRunEnded(const InstallState& outcome) {
    followed_.reset();
    // A failure or a handed-off package is this app's news too; anything else
    // is read again for this controller's own release.
    if (std::holds_alternative<InstallFailure>(outcome) || std::holds_alternative<InstallHandedOff>(outcome))
        setState(outcome);
    else
        refreshInBackground();
}

QCoro::Task<> InstallController::startInstall(Afterwards afterwards) {
    if (busy()) co_return;  // one run per app: never two downloads into one file
    auto self = shared_from_this();
    const QUrl url(release_.downloadUrl, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty())
        throw std::invalid_argument(  // without its query: a signed one is a secret
            ("not a download URL: " + release_.downloadUrl.section(QRegularExpression(QStringLiteral("[?#]")), 0, 0))
                .toStdString());

    auto token = std::make_shared<CancelToken>();
    token_ = token;
    const QString fileName = filenameFromUrl(release_.downloadUrl);
    std::function<QCoro::Task<>()> body = [this, token, fileName, afterwards] { return run(token, fileName, afterwards); };
    co_await exclusively(std::move(body));
}

QCoro::Task<> InstallController::exclusively(std::function<QCoro::Task<>()> body) {
    auto self = shared_from_this();
    running_ = true;
    services_.runs->begin(app_.id, self);
    {
        // Stays alive (and visible to any view that comes back) until the run ends.
        KeepAliveLink keepAlive = keepAlive_.acquire();
        co_await body();
    }
    running_ = false;
    services_.runs->end(app_.id, this);
    const auto followers = std::exchange(followers_, {});
    for (const auto& weak : followers) {
        if (auto follower = weak.lock()) follower->followedRunEnded(state());
    }
}

QCoro::Task<std::shared_ptr<QLockFile>> InstallController::lockTheApp() {
    // One run per app among all the hub's processes (the window, the command
    // line): the lock lives beside the downloads and dies with its holder.
    const QString folder = co_await services_.downloads->downloadDirectory();
    auto lock = std::make_shared<QLockFile>(folder + QStringLiteral("/.") +
                                            QString::fromLatin1(QUrl::toPercentEncoding(app_.id)) +
                                            QStringLiteral(".lock"));
    if (lock->tryLock(0)) co_return lock;
    setState(InstallFailure{kBusyElsewhere, {}});
    co_return std::shared_ptr<QLockFile>();
}

QCoro::Task<> InstallController::run(std::shared_ptr<CancelToken> token, QString fileName, Afterwards afterwards) {
    bool installed = false;
    try {
        const std::shared_ptr<QLockFile> lock = co_await lockTheApp();
        if (!lock) co_return;
        // Where the app goes is checked before a byte is fetched.
        const InstalledApps records = services_.store->readAll();
        const InstalledRecord* record = records.find(app_.id);
        const bool recorded = record != nullptr;
        const InstallPlan plan = planFor(fileName, recorded);
        const QString& target = plan.place.target;
        // Only the very file the hub put there may be replaced as its own
        // (anything else only when it is itself an app).
        const bool ownsTarget = recorded && putThereByTheHub(target);
        // What the record names is kept for a rollback, unless it is this very version.
        std::optional<Replacing> replacing;
        if (record && record->version != release_.version) replacing = Replacing{app_.id, record->version};
        if (auto refused = services_.installer->refusal(plan.place, ownsTarget)) {
            setState(InstallFailure{refused->message, refused->detail});
            co_return;
        }
        std::weak_ptr<InstallController> weak = weak_from_this();
        DownloadManager::ProgressCallback onProgress = [weak](const DownloadProgress& progress) {
            if (auto controller = weak.lock()) controller->setState(InstallDownloading{progress});
        };
        const std::shared_ptr<VerifiedDownload> verified =
            co_await services_.downloads->downloadVerified(plan.download, token, onProgress);
        setState(InstallInstalling{});
        // Installed from the bytes that were verified, through the descriptor
        // they were written with, whatever another app's download of the same
        // name (or anyone else) does to either name meanwhile. A package
        // handed to the system installer is read after this run ends, so it
        // gets the public name.
        Artefact artefact{verified->path(), nullptr};
        if (plan.place.kind != InstallerKind::pkg) artefact = Artefact{verified->stablePath(), verified->file()};
        const InstallOutcome outcome =
            co_await services_.installer->install(artefact, plan.place, ownsTarget, replacing);
        switch (outcome.status) {
            case InstallStatus::failure: setState(InstallFailure{outcome.message, outcome.detail}); break;
            case InstallStatus::handedOff: setState(InstallHandedOff{outcome.message}); break;
            case InstallStatus::success: {
                // What the version it replaces came from goes once this one is recorded.
                const std::optional<InstalledFile> replaced = services_.store->installedFile(app_.id);
                std::optional<InstalledFile> file = fileAt(target, plan.download.sha256);
                if (file) {
                    if (const auto identity = fileIdentityOf(verified->path()))
                        file->artefact = InstalledFile::Artefact{verified->path(), *identity};
                }
                co_await services_.store->markInstalled(app_.id, release_.version, file);
                installed = true;
                if (replaced && replaced->artefact && (!file || !file->artefact || replaced->artefact->path != file->artefact->path))
                    removeArtefact(*replaced->artefact);
                co_await addToTheMenus(plan.place);
                setState(InstallSuccess{});
                co_await refresh();
                if (afterwards == Afterwards::launch) co_await start();
                break;
            }
        }
    } catch (const EarlyExitError& e) {
        // In place and recorded; it ended as soon as it started.
        setState(InstallFailure{kInstalledButNotStarted + e.messageFor(app_.name), e.errorLines()});
    } catch (...) {
        InstallFailure failure = failureFor(std::current_exception());
        // The app is in place and recorded: only starting it failed.
        if (installed) failure.message = kInstalledButNotStarted + (failure.detail.isEmpty() ? failure.message : failure.detail);
        setState(failure);
    }
}

void InstallController::cancel() {
    if (auto followed = followed_.lock()) followed->cancel();
    else if (token_) token_->cancel();
}

QCoro::Task<> InstallController::start() {
    co_await services_.launcher->launch(release_.place(), waits_);
}

void InstallController::waitUntilGone(std::shared_ptr<Cancellation> lifetime) { waits_ = std::move(lifetime); }

QCoro::Task<> InstallController::launch() {
    auto self = shared_from_this();
    const auto idleWith = [this](QString problem, QString detail) {
        if (const auto* idle = std::get_if<InstallIdle>(&state())) {
            InstallIdle next = *idle;
            next.launchProblem = std::move(problem);
            next.launchDetail = std::move(detail);
            setState(next);
        }
    };
    idleWith({}, {});
    if (const std::optional<LaunchFailure> failed = co_await startApp(*services_.launcher, app_.name, release_.place(), waits_))
        idleWith(failed->message, failed->detail);
}

QCoro::Task<> InstallController::uninstall() {
    if (busy()) co_return;  // never delete what a run is putting in place
    auto self = shared_from_this();
    try {
        co_await services_.launcher->uninstall(release_.place(), services_.store->installedFile(app_.id));
    } catch (const std::exception& e) {
        // What is still on disk stays recorded: forgetting it would hide its version.
        const QString detail = QString::fromUtf8(e.what());
        setState(InstallFailure{QStringLiteral("Не вдалося видалити застосунок: ") + detail, detail});
        co_return;
    }
    const std::optional<InstalledFile> removed = services_.store->installedFile(app_.id);
    co_await services_.store->markRemoved(app_.id);
    if (removed && removed->artefact) removeArtefact(*removed->artefact);
    try {
        services_.installer->forgetPrevious(app_.id);
    } catch (const std::exception& e) {
        // The app is gone; its kept version waits for the next removal or update.
        logLine(QStringLiteral("[Install] previous version of %1 not removed: %2").arg(app_.id, QString::fromUtf8(e.what())));
    }
    if (services_.desktop && release_.installerKind == InstallerKind::appimage) co_await services_.desktop->remove(app_.id);
    co_await refresh();
}

QCoro::Task<> InstallController::rollback() {
    auto self = shared_from_this();
    // Right after an update its run still watches the new version start (the
    // page already shows it installed): a rollback pressed then waits for
    // that, never for a download.
    while (busy() && std::holds_alternative<InstallIdle>(state())) {
        if (!co_await Pause(std::chrono::milliseconds(50), waits_)) co_return;
    }
    if (busy()) co_return;
    std::function<QCoro::Task<>()> body = [this] { return rollBackNow(); };
    co_await exclusively(std::move(body));
}

QCoro::Task<> InstallController::rollBackNow() {
    try {
        const std::shared_ptr<QLockFile> lock = co_await lockTheApp();
        if (!lock) co_return;
        // The installed version is the one kept in its stead: without a record it has no number.
        const InstalledApps records = services_.store->readAll();
        const InstalledRecord* record = records.find(app_.id);
        if (!record) {
            setState(InstallFailure{AppInstaller::kNoPreviousVersion, {}});
            co_return;
        }
        const AppPlace place = release_.place();
        const QString& target = place.target;
        const RollbackOutcome rolled =
            services_.installer->rollBack(app_.id, place, record->version, putThereByTheHub(target));
        if (rolled.outcome.status != InstallStatus::success) {
            setState(InstallFailure{rolled.outcome.message, rolled.outcome.detail});
            co_return;
        }
        try {
            // Swapped in from what the hub kept: the hub's file, its digest not known.
            co_await services_.store->markInstalled(app_.id, rolled.restoredVersion, fileAt(target, QString()));
        } catch (...) {
            // The record must name what is in place: swapped back, it still does.
            services_.installer->rollBack(app_.id, place, rolled.restoredVersion);
            throw;
        }
        co_await refresh();
    } catch (...) {
        setState(failureFor(std::current_exception()));
    }
}

void InstallController::removeArtefact(const InstalledFile::Artefact& artefact) const {
    // Its space given back: a 1 GiB artefact per version would otherwise stay for good.
    if (!artefact.removeIfStillThere() && QFileInfo::exists(artefact.path))
        logLine(QStringLiteral("[Install] the download of %1 is no longer the one installed; left in place").arg(app_.id));
}

bool InstallController::putThereByTheHub(const QString& target) const {
    const std::optional<InstalledFile> file = services_.store->installedFile(app_.id);
    return file && file->isStillAt(bundlePathOf(target, services_.installer->os()));
}

std::optional<InstalledFile> InstallController::fileAt(const QString& target, const QString& sha256) const {
    const QString path = bundlePathOf(target, services_.installer->os());
    const std::optional<FileIdentity> identity = fileIdentityOf(path);
    if (!identity) return std::nullopt;
    return InstalledFile{path, *identity, sha256};
}

QCoro::Task<> InstallController::addToTheMenus(AppPlace place) {
    if (!services_.desktop || place.kind != InstallerKind::appimage) co_return;
    try {
        co_await services_.desktop->write(app_, AppLauncher::programOf(place));
    } catch (const std::exception& e) {
        // The app is installed and starts from here; only the menu lacks it.
        logLine(QStringLiteral("[Install] no menu entry for %1: %2").arg(app_.id, QString::fromUtf8(e.what())));
    }
}

}  // namespace ostrel
