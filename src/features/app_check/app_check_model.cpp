/*
 * Hashes one installed app's file and, on request, rebuilds it, showing each step by replacing
 * view_ whole. The catalog listener keeps app_ and release_ current through find(). check() starts
 * runCheck(), whose worker writes byte counts into a shared Hashing that the poll_ timer copies
 * into the view; the finding then passes through viewOf(). Only a Damaged view lets repair() run,
 * which drives the app's install controller and hashes the file again. Both coroutines test, after
 * each wait, that the model still exists.
 */
#include "app_check_model.h"

#include <QPointer>

#include "core/catalog/catalog_repository.h"
#include "core/installer/install_controller.h"
#include "core/platform/os.h"
#include "core/storage/installed_apps_store.h"
#include "ui/format.h"

namespace ostrel {

// state() casts Kind to State by number, so both enums must list the same values in the same
// order. Comparing the last one catches a value added to only one of them.
static_assert(static_cast<int>(AppCheckModel::State::Unrepairable) ==
              static_cast<int>(AppCheckView::Kind::unrepairable));

AppCheckModel::AppCheckModel(QObject* parent) : ViewModel(parent) {
    poll_.setInterval(100);
    connect(&poll_, &QTimer::timeout, this, &AppCheckModel::pollHashing);
}

void AppCheckModel::setAppId(const QString& id) {
    if (id == appId_) return;
    appId_ = id;
    view_ = {};
    // Before start() there is no catalog to search; the listener set up there calls find() once
    // one arrives.
    if (started()) find();
    emit appIdChanged();
    emit changed();
}

void AppCheckModel::start() {
    catalogSubscription_ = container().listen(
        catalogProvider,
        [this](const AsyncValue<Catalog>& catalog) {
            const Catalog* c = catalog.valueOrNull();
            // A catalog without a value leaves the last good one in use.
            if (!c) return;
            catalog_ = *c;
            find();
        },
        true);
}

void AppCheckModel::find() {
    // Clearing first makes an app that left the catalog lose its entry, and with it its release
    // below.
    app_.reset();
    if (catalog_) {
        for (const AppEntry& a : catalog_->apps) {
            if (a.id == appId_) app_ = a;
        }
    }
    release_ = app_ ? app_->releaseFor(container().read(currentOsProvider)) : std::nullopt;
}

// Serves both hashing and repair downloads; a negative total is printed as zero.
QString AppCheckModel::hashedLine(int64_t hashed, int64_t total) {
    return formatBytes(static_cast<double>(hashed)) + QStringLiteral(" із ") +
           formatBytes(static_cast<double>(std::max<int64_t>(total, 0)));
}

AppCheckView AppCheckModel::viewOf(const AppCheck& check, const QString& appName,
                                   const std::optional<PlatformRelease>& release) {
    AppCheckView v;
    v.message = check.sentence(appName);
    using Outcome = AppCheck::Outcome;
    switch (check.outcome) {
        case Outcome::healthy:
            v.kind = AppCheckView::Kind::healthy;
            v.title = QStringLiteral("Усе гаразд");
            return v;
        case Outcome::unknown:
        case Outcome::notInstalled:
            v.kind = AppCheckView::Kind::unknown;
            v.title = QStringLiteral("Перевірити не вдалося");
            return v;
        // Damaged and missing files go on together: both can be rebuilt if there is a release.
        case Outcome::damaged:
        case Outcome::missing: break;
    }
    // The kind matters beyond the text: repair() accepts only Damaged, so this finding cannot
    // start one.
    if (!release) {
        v.kind = AppCheckView::Kind::unrepairable;
        v.title = QStringLiteral("Не вдалося відновити");
        v.message += QLatin1Char(' ') + AppCheck::nothingToRepairFrom(appName);
        return v;
    }
    v.kind = AppCheckView::Kind::damaged;
    v.title = check.outcome == Outcome::missing ? QStringLiteral("Файла немає") : QStringLiteral("Файл пошкоджено");
    const QString size = formatBytes(static_cast<double>(release->sizeBytes), 0);
    // With 1.2.0 installed and 1.3.0 in the catalog, the plan is a full download of 1.3.0. At
    // equal versions, a block map helps only a damaged file, as a missing one has no good parts to
    // reuse.
    if (release->version != check.version)
        v.repairPlan = QStringLiteral("У каталозі вже v%1 — Ostrel встановить її замість пошкодженої · %2.")
                           .arg(release->version, size);
    else if (release->blockMapUrl && check.outcome == Outcome::damaged)
        v.repairPlan = QStringLiteral("Ostrel збере файл із його цілих частин і завантажить лише пошкоджені.");
    else
        v.repairPlan = QStringLiteral("Ostrel завантажить v%1 заново · %2.").arg(release->version, size);
    return v;
}

void AppCheckModel::set(AppCheckView view) {
    view_ = std::move(view);
    emit changed();
}

void AppCheckModel::check() {
    // runCheck() runs at once up to its first wait, so busy() is already true when a second call
    // comes.
    if (!started() || busy() || appId_.isEmpty()) return;
    tasks_.start(runCheck(), QStringLiteral("[AppCheck] check of %1 failed:").arg(appId_));
}

void AppCheckModel::pollHashing() {
    // A tick may come after a new id has reset the view; it must not write old progress there.
    if (state() != State::Checking || !hashing_) return;
    const int64_t total = hashing_->total.load(), hashed = hashing_->hashed.load();
    AppCheckView v = view_;
    // The total is 0 until the worker's first report, which gives 0 here; 25 of 100 bytes gives
    // 0.25.
    v.progress = total > 0 ? std::clamp(static_cast<double>(hashed) / static_cast<double>(total), 0.0, 1.0) : 0.0;
    v.progressLine = hashedLine(hashed, total);
    // The view changes only when the printed figures do, which spares QML needless updates.
    if (v.progressLine != view_.progressLine) set(std::move(v));
}

QCoro::Task<> AppCheckModel::runCheck() {
    QPointer<AppCheckModel> self(this);
    // The id and name are copied because setAppId() or a new catalog may change the members during
    // the wait.
    const QString id = appId_;
    const QString name = app_ ? app_->name : id;
    AppCheckView checking;
    checking.kind = AppCheckView::Kind::checking;
    checking.title = QStringLiteral("Перевіряю файли…");
    checking.message = name;
    set(checking);
    // Each run has its own counters, and the callback shares their ownership, so a late report
    // neither outlives them nor reaches a newer run.
    auto hashing = std::make_shared<Hashing>();
    hashing_ = hashing;
    poll_.start();
    CheckProgress onProgress = [hashing](int64_t hashed, int64_t total) {
        hashing->total = total;
        hashing->hashed = hashed;
    };
    AppCheck found;
    try {
        found = co_await checkInstalledApp(container().read(installedAppsStoreProvider), id, std::move(onProgress));
    } catch (...) {
        if (self) self->poll_.stop();
        throw;
    }
    // setAppId() has already cleared the view for another app, so a finding for the old id is
    // dropped.
    if (!self || self->appId_ != id) co_return;
    poll_.stop();
    set(viewOf(found, name, release_));
}

void AppCheckModel::repair() {
    if (!started() || state() != State::Damaged || !app_ || !release_) return;
    tasks_.start(runRepair(), QStringLiteral("[AppCheck] repair of %1 failed:").arg(appId_));
}

QCoro::Task<> AppCheckModel::runRepair() {
    QPointer<AppCheckModel> self(this);
    // A copy, since a catalog update may replace app_ while the install runs.
    const AppEntry app = *app_;
    AppCheckView repairing;
    repairing.kind = AppCheckView::Kind::repairing;
    repairing.title = QStringLiteral("Відновлюю…");
    repairing.message = app.name;
    set(repairing);
    int64_t fetched = 0, total = 0;
    std::optional<InstallFailure> failure;
    {
        // The controller owns the run: closing the check leaves it going, and
        // the app's page shows it.
        InstallController& controller = container().notifier(installControllerProvider(app));
        // Holds the controller through the wait, whoever else lets go of it.
        std::shared_ptr<InstallController> keep = controller.shared_from_this();
        // The listener writes to locals of this coroutine by reference. The inner block ends the
        // subscription before they are read below, and self is tested because the run may outlast
        // the model.
        ProviderSubscription watch = container().listen(installControllerProvider(app), [&, self](const InstallState& s) {
            if (const auto* d = std::get_if<InstallDownloading>(&s)) {
                // Never steps back: reports of 40, 10 and 60 bytes show 40, 40 and 60.
                fetched = std::max(fetched, d->progress.received);
                total = d->progress.total;
                if (!self) return;
                AppCheckView v = self->view_;
                v.progress = total > 0 ? std::clamp(static_cast<double>(fetched) / static_cast<double>(total), 0.0, 1.0)
                                       : 0.0;
                v.progressLine = hashedLine(fetched, total);
                self->set(std::move(v));
            } else if (const auto* f = std::get_if<InstallFailure>(&s)) {
                failure = *f;
            }
        });
        co_await keep->startInstall(InstallController::Afterwards::leaveClosed);
    }
    if (!self) co_return;
    // Starts as the failed outcome, which both early exits use; success overwrites the kind, title
    // and message.
    AppCheckView done;
    done.kind = AppCheckView::Kind::unrepairable;
    done.title = QStringLiteral("Не вдалося відновити");
    if (failure) {
        const QString& why = failure->message;
        // Avoids a doubled full stop: a reason already ending in a mark gets a space, any other
        // gets ". ".
        const bool ended = why.endsWith(QLatin1Char('.')) || why.endsWith(QLatin1Char('!')) || why.endsWith(QChar(0x2026));
        done.message = why + (ended ? QStringLiteral(" ") : QStringLiteral(". ")) +
                       QStringLiteral("Файл лишився як був — спробуй відновити пізніше.");
        set(done);
        co_return;
    }
    // An install without a reported failure is not taken as proof; the file is hashed again before
    // it is called repaired.
    const AppCheck after = co_await checkInstalledApp(container().read(installedAppsStoreProvider), app.id);
    if (!self) co_return;
    if (after.outcome != AppCheck::Outcome::healthy) {
        done.message = after.sentence(app.name);
        set(done);
        co_return;
    }
    done.kind = AppCheckView::Kind::repaired;
    done.title = QStringLiteral("Відновлено");
    done.message = AppCheck::repairedSentence(app.name, after.version);
    // Stays 0 if no download reported a size, and then no figure is added.
    if (total > 0)
        done.message += QStringLiteral(" Завантажено %1.").arg(hashedLine(fetched, total));
    set(done);
}

void AppCheckModel::dismiss() {
    // Clearing the view during a run would make busy() false and let a second run start beside it.
    if (busy()) return;
    set({});
}

}  // namespace ostrel
