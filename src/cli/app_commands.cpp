#include "cli/context.h"

#include <algorithm>
#include <atomic>
#include <map>

#include <QElapsedTimer>
#include <QTimer>

#include "cli/terminal.h"
#include "core/auth/auth_repository.h"
#include "core/auth/session_store.h"
#include "core/catalog/catalog_repository.h"
#include "core/common/byte_format.h"
#include "core/common/control_text.h"
#include "core/common/log.h"
#include "core/common/wording.h"
#include "core/installer/app_check.h"
#include "core/installer/install_controller.h"
#include "core/launcher/app_launcher.h"
#include "core/launcher/url_opener.h"
#include "core/storage/installed_apps_store.h"
#include "core/storage/preference_store.h"
#include "core/sync/projects.h"

namespace ostrel::cli {

QCoro::Task<int> status(CommandContext& s) {
    const std::optional<UserSession> user = s.services().sessionStore->readNow();
    const Catalog catalog = co_await s.catalog();
    const QList<AppOnDisk> here = co_await appsHere(s, catalog);
    const QList<PendingUpdate> updates = co_await pendingUpdates(s, catalog);

    Json installed = Json::array();
    QList<QStringList> rows;
    for (const AppOnDisk& a : here) {
        if (!a.onDisk) continue;
        const bool hasUpdate =
            std::any_of(updates.begin(), updates.end(), [&](const PendingUpdate& u) { return u.app.id == a.app.id; });
        installed.push_back({{"id", utf8(a.app.id)},
                             {"name", utf8(a.app.name)},
                             {"installedVersion", a.recorded ? Json(utf8(*a.recorded)) : Json(nullptr)},
                             {"catalogVersion", utf8(a.release.version)},
                             {"updateAvailable", hasUpdate}});
        rows.append({a.app.id, a.app.name, a.recorded ? QStringLiteral("v") + *a.recorded : QStringLiteral("—"),
                     QStringLiteral("каталог v") + a.release.version,
                     hasUpdate ? QStringLiteral("оновлення доступне") : QString()});
    }

    if (s.call().json) {
        Json document{{"signedIn", user.has_value()}};
        document["user"] = user ? Json{{"name", utf8(user->profile.displayName)},
                                       {"email", utf8(user->profile.email)},
                                       {"plan", utf8(user->profile.plan)}}
                                : Json(nullptr);
        document["installed"] = installed;
        Json pending = Json::array();
        for (const PendingUpdate& u : updates)
            pending.push_back({{"id", utf8(u.app.id)},
                               {"name", utf8(u.app.name)},
                               {"from", utf8(u.installedVersion)},
                               {"to", utf8(u.release.version)}});
        document["updates"] = pending;
        printJson(document);
    } else {
        out(user ? QStringLiteral("Акаунт: %1 <%2> · план %3\n")
                       .arg(shown(user->profile.displayName), shown(user->profile.email), shown(user->profile.plan))
                 : QStringLiteral("Вхід не виконано.\n"));
        out(rows.isEmpty() ? QStringLiteral("Встановлених застосунків немає.\n")
                           : QStringLiteral("\nВстановлено:\n") + table(rows));
        if (!updates.isEmpty()) {
            out(QStringLiteral("\nДоступні оновлення (%1):\n").arg(updates.size()));
            for (const PendingUpdate& u : updates)
                out(QStringLiteral("  %1  v%2 → v%3\n")
                        .arg(shown(u.app.name), shown(u.installedVersion), shown(u.release.version)));
        }
    }
    co_return user ? kDone : kNotSignedIn;
}

QCoro::Task<int> apps(CommandContext& s) {
    const Catalog catalog = co_await s.catalog();
    const QList<AppOnDisk> here = co_await appsHere(s, catalog);
    Json list = Json::array();
    QList<QStringList> rows;
    for (const AppOnDisk& a : here) {
        const std::optional<QString> recorded = a.onDisk ? a.recorded : std::nullopt;
        list.push_back({{"id", utf8(a.app.id)},
                        {"name", utf8(a.app.name)},
                        {"version", utf8(a.release.version)},
                        {"sizeBytes", a.release.sizeBytes},
                        {"installed", a.onDisk},
                        {"installedVersion", recorded ? Json(utf8(*recorded)) : Json(nullptr)}});
        rows.append({a.app.id, a.app.name, QStringLiteral("v") + a.release.version,
                     a.release.sizeBytes > 0 ? formatBytes(static_cast<double>(a.release.sizeBytes)) : QStringLiteral("—"),
                     a.onDisk ? QStringLiteral("встановлено") + (recorded ? QStringLiteral(" · v") + *recorded : QString())
                              : QString()});
    }
    if (s.call().json) printJson(list);
    else out(rows.isEmpty() ? QStringLiteral("Для цієї системи в каталозі нічого немає.\n") : table(rows));
    co_return kDone;
}

namespace {

// One run of the app's install controller, drawn as it goes.
QCoro::Task<int> runInstall(CommandContext& s, InterruptWatch& interrupts, AppEntry app,
                            InstallController::Afterwards afterwards = InstallController::Afterwards::launch) {
    const PlatformRelease release = releaseHere(app, s.os());
    ProgressLine progress(shown(app.name + QStringLiteral(" v") + release.version));
    std::optional<InstallState> outcome;
    bool installed = false;
    ProviderSubscription watch = s.container().listen(
        installControllerProvider(app), [&](const InstallState& state) {
            if (std::holds_alternative<InstallSuccess>(state)) installed = true;
            if (const auto* d = std::get_if<InstallDownloading>(&state)) {
                progress.downloading(d->progress.received, d->progress.total, d->progress.bytesPerSecond,
                                     d->progress.retrying);
            } else if (const auto* i = std::get_if<InstallInstalling>(&state)) {
                progress.status(shown(i->message));
            } else if (!std::holds_alternative<InstallIdle>(state)) {
                outcome = state;
            }
        });
    InstallController& controller = s.container().notifier(installControllerProvider(app));
    std::weak_ptr<InstallController> weak = controller.shared_from_this();
    interrupts.setHandler([weak] {
        if (auto c = weak.lock()) c->cancel();
    });
    co_await controller.startInstall(afterwards);
    interrupts.setHandler({});
    progress.finish();

    if (!outcome) co_return kFailed;
    if (std::holds_alternative<InstallSuccess>(*outcome)) {
        progress.status(kInstalledText);
        co_return kDone;
    }
    if (const auto* handedOff = std::get_if<InstallHandedOff>(&*outcome)) {
        progress.status(shown(handedOff->message));
        co_return kDone;
    }
    const auto& failure = std::get<InstallFailure>(*outcome);
    err(shown(app.name + QStringLiteral(": ") + failure.message) + QLatin1Char('\n'));
    if (!failure.detail.isEmpty() && !failure.message.contains(failure.detail))
        err(QStringLiteral("Деталі: ") + shown(failure.detail) + QLatin1Char('\n'));
    if (installed) co_return kInstalledNotStarted;
    co_return interrupts.interrupted() ? kCancelled : kFailed;
}

// Runs each app in turn; the worst result wins, and a cancellation ends the rest.
QCoro::Task<int> runAll(CommandContext& s, InterruptWatch& interrupts, QList<AppEntry> targets) {
    int result = kDone;
    for (const AppEntry& app : targets) {
        const int one = co_await runInstall(s, interrupts, app);
        if (one == kCancelled) co_return kCancelled;
        result = std::max(result, one);
    }
    co_return result;
}

}  // namespace

QCoro::Task<int> install(CommandContext& s, InterruptWatch& interrupts) {
    const Catalog catalog = co_await s.catalog();
    const auto launcher = s.container().read(appLauncherProvider);
    const InstalledApps records = s.services().installedApps->readAll();
    QList<AppEntry> targets;
    int result = kDone;
    for (const QString& id : s.call().arguments) {
        try {
            const AppEntry& app = findApp(catalog, id);
            const PlatformRelease release = releaseHere(app, s.os());
            const InstalledRecord* record = records.find(app.id);
            if (record && co_await launcher->isInstalled(release.place())) {
                out(QStringLiteral("%1 v%2 уже встановлено.\n").arg(shown(app.name), shown(record->version)));
                continue;
            }
            targets.append(app);
        } catch (const Failure& f) {
            err(f.message() + QLatin1Char('\n'));
            result = kFailed;
        }
    }
    co_return std::max(result, co_await runAll(s, interrupts, targets));
}

QCoro::Task<int> update(CommandContext& s, InterruptWatch& interrupts) {
    const bool all = s.call().flags.contains(QStringLiteral("--all"));
    const Catalog catalog = co_await s.catalog();
    const QList<PendingUpdate> updates = co_await pendingUpdates(s, catalog);
    QList<AppEntry> targets;
    int result = kDone;
    if (all) {
        for (const PendingUpdate& u : updates) targets.append(u.app);
        if (targets.isEmpty()) out(QStringLiteral("Оновлень немає.\n"));
    } else {
        const auto launcher = s.container().read(appLauncherProvider);
        const InstalledApps records = s.services().installedApps->readAll();
        for (const QString& id : s.call().arguments) {
            try {
                const AppEntry& app = findApp(catalog, id);
                const auto pending =
                    std::find_if(updates.begin(), updates.end(), [&](const PendingUpdate& u) { return u.app.id == id; });
                if (pending != updates.end()) {
                    targets.append(app);
                } else if (const InstalledRecord* r = records.find(id);
                           r && co_await launcher->isInstalled(releaseHere(app, s.os()).place())) {
                    out(QStringLiteral("%1 v%2 — найновіша версія.\n").arg(shown(app.name), shown(r->version)));
                } else {
                    throw Failure(kFailed, QStringLiteral("%1 не встановлено.").arg(shown(app.name)));
                }
            } catch (const Failure& f) {
                err(f.message() + QLatin1Char('\n'));
                result = kFailed;
            }
        }
    }
    co_return std::max(result, co_await runAll(s, interrupts, targets));
}

namespace {

// On a terminal a large file draws how far its hashing has come; the worker
// only counts, the event loop draws.
QCoro::Task<AppCheck> checkWithProgress(std::shared_ptr<InstalledAppsStore> store, AppEntry app) {
    if (!isTerminal(1)) co_return co_await checkInstalledApp(store, app.id);
    struct Counted {
        std::atomic<int64_t> hashed = 0, total = 0;
    };
    auto counted = std::make_shared<Counted>();
    ProgressLine line(shown(app.name));
    QElapsedTimer elapsed;
    elapsed.start();
    QTimer tick;
    tick.setInterval(200);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        constexpr int64_t kLarge = int64_t(64) << 20;
        const int64_t total = counted->total, hashed = counted->hashed;
        if (total < kLarge || elapsed.elapsed() <= 0) return;
        line.downloading(hashed, total, static_cast<double>(hashed) * 1000.0 / static_cast<double>(elapsed.elapsed()),
                         false);
    });
    tick.start();
    CheckProgress onProgress = [counted](int64_t hashed, int64_t total) {
        counted->total = total;
        counted->hashed = hashed;
    };
    AppCheck check = co_await checkInstalledApp(store, app.id, std::move(onProgress));
    tick.stop();
    line.finish();
    co_return check;
}

}  // namespace

QCoro::Task<int> verify(CommandContext& s, InterruptWatch& interrupts) {
    const bool all = s.call().flags.contains(QStringLiteral("--all"));
    const bool repair = s.call().flags.contains(QStringLiteral("--repair"));
    if (all == !s.call().arguments.isEmpty())
        throw Failure(kUsage, QStringLiteral("Вкажи застосунки або --all."));
    const Catalog catalog = co_await s.catalog();
    const auto store = s.services().installedApps;
    QList<AppEntry> targets;
    int result = kDone;
    if (all) {
        const InstalledApps records = store->readAll();
        for (const auto& [id, record] : records.entries()) {
            const auto listed = std::find_if(catalog.apps.begin(), catalog.apps.end(), [&](const AppEntry& a) { return a.id == id; });
            AppEntry app;
            if (listed != catalog.apps.end()) app = *listed;
            else app.id = app.name = id;  // checked all the same; only repairing needs the catalog
            targets.append(app);
        }
        if (targets.isEmpty()) out(QStringLiteral("Немає встановлених застосунків.\n"));
    } else {
        for (const QString& id : s.call().arguments) {
            try {
                targets.append(findApp(catalog, id));
            } catch (const Failure& f) {
                err(f.message() + QLatin1Char('\n'));
                result = kFailed;
            }
        }
    }
    for (const AppEntry& app : targets) {
        const AppCheck check = co_await checkWithProgress(store, app);
        const QString said = shown(check.sentence(app.name)) + QLatin1Char('\n');
        switch (check.outcome) {
            case AppCheck::Outcome::healthy:
            case AppCheck::Outcome::unknown: out(said); continue;
            case AppCheck::Outcome::notInstalled:
                err(said);
                result = std::max(result, kFailed);
                continue;
            case AppCheck::Outcome::damaged:
            case AppCheck::Outcome::missing: break;
        }
        err(said);
        if (!repair) {
            err(QStringLiteral("Відновити: ostrel verify %1 --repair\n").arg(shown(app.id)));
            result = std::max(result, kFailed);
            continue;
        }
        if (!app.releaseFor(s.os())) {
            err(shown(AppCheck::nothingToRepairFrom(app.name)) + QLatin1Char('\n'));
            result = std::max(result, kFailed);
            continue;
        }
        // The catalog's version, built from the file's good blocks where the
        // release has a block map and is the recorded one; else downloaded whole.
        // Mended, not started: the person asked for a check, not for the app.
        const int repaired = co_await runInstall(s, interrupts, app, InstallController::Afterwards::leaveClosed);
        if (repaired == kCancelled) co_return kCancelled;
        const AppCheck after = co_await checkInstalledApp(store, app.id);
        if (after.outcome == AppCheck::Outcome::healthy)
            out(shown(AppCheck::repairedSentence(app.name, after.version)) + QLatin1Char('\n'));
        result = std::max(result, after.outcome == AppCheck::Outcome::healthy ? repaired : std::max(repaired, kFailed));
    }
    co_return result;
}

QCoro::Task<int> launch(CommandContext& s) {
    const Catalog catalog = co_await s.catalog();
    const AppEntry& app = findApp(catalog, s.call().arguments.value(0));
    const PlatformRelease release = releaseHere(app, s.os());
    const auto launcher = s.container().read(appLauncherProvider);
    if (!co_await launcher->isInstalled(release.place()))
        throw Failure(kFailed, QStringLiteral("%1 не встановлено.").arg(shown(app.name)));
    out(QStringLiteral("Запускаю %1…\n").arg(shown(app.name)));
    if (const std::optional<LaunchFailure> failed = co_await startApp(*launcher, app.name, release.place()))
        throw Failure(kFailed, shown(failed->message));
    co_return kDone;
}

QCoro::Task<int> remove(CommandContext& s) {
    const Catalog catalog = co_await s.catalog();
    const AppEntry app = findApp(catalog, s.call().arguments.value(0));
    const PlatformRelease release = releaseHere(app, s.os());
    const bool onDisk = co_await s.container().read(appLauncherProvider)->isInstalled(release.place());
    if (!onDisk && !s.services().installedApps->readAll().find(app.id))
        throw Failure(kFailed, QStringLiteral("%1 не встановлено.").arg(shown(app.name)));
    InstallController& controller = s.container().notifier(installControllerProvider(app));
    ProviderSubscription keep = s.container().listen(installControllerProvider(app), [](const InstallState&) {});
    co_await controller.uninstall();
    if (co_await s.container().read(appLauncherProvider)->isInstalled(release.place()))
        throw Failure(kFailed,
                      QStringLiteral("Не вдалося видалити %1: %2").arg(shown(app.name), shown(release.installedAppPath)));
    out(QStringLiteral("%1 видалено.\n").arg(shown(app.name)));
    co_return kDone;
}

QCoro::Task<int> rollback(CommandContext& s) {
    const Catalog catalog = co_await s.catalog();
    const AppEntry app = findApp(catalog, s.call().arguments.value(0));
    releaseHere(app, s.os());
    std::optional<InstallState> outcome;
    ProviderSubscription watch = s.container().listen(installControllerProvider(app), [&](const InstallState& state) {
        outcome = state;
    });
    InstallController& controller = s.container().notifier(installControllerProvider(app));
    co_await controller.rollback();
    if (const auto* failure = outcome ? std::get_if<InstallFailure>(&*outcome) : nullptr) {
        err(shown(app.name + QStringLiteral(": ") + failure->message) + QLatin1Char('\n'));
        if (!failure->detail.isEmpty()) err(QStringLiteral("Деталі: ") + shown(failure->detail) + QLatin1Char('\n'));
        co_return kFailed;
    }
    const auto* idle = outcome ? std::get_if<InstallIdle>(&*outcome) : nullptr;
    if (!idle || !idle->installedVersion) co_return kFailed;
    out(QStringLiteral("%1 v%2 повернуто.\n").arg(shown(app.name), shown(*idle->installedVersion)));
    co_return kDone;
}

}  // namespace ostrel::cli
