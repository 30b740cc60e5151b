#include "app_detail_model.h"

#include <cmath>

#include <QClipboard>
#include <QDateTime>
#include <QGuiApplication>

#include "app/native_services.h"
#include "core/catalog/catalog_repository.h"
#include "core/common/background.h"
#include "core/common/wording.h"
#include "core/platform/os.h"
#include "ui/format.h"

namespace ostrel {

namespace {

QString sizeLabel(int64_t bytes) { return formatBytes(static_cast<double>(bytes), 0); }

}  // namespace

void RecentSpeed::add(int64_t received, int64_t nowMs) {
    samples_.append({nowMs, received});
    // One sample older than the window stays: the window's first bytes are counted from it.
    while (samples_.size() > 2 && samples_[1].first <= nowMs - kWindowMs) samples_.removeFirst();
}

double RecentSpeed::at(int64_t nowMs) const {
    if (samples_.size() < 2) return 0;
    // The latest sample at or before the window's start, else the first one.
    qsizetype base = 0;
    for (qsizetype i = 0; i < samples_.size() && samples_[i].first <= nowMs - kWindowMs; ++i) base = i;
    const int64_t elapsed = nowMs - samples_[base].first;
    const int64_t bytes = samples_.last().second - samples_[base].second;
    if (elapsed <= 0 || bytes <= 0) return 0;
    return static_cast<double>(bytes) * 1000.0 / static_cast<double>(elapsed);
}

AppDetailModel::AppDetailModel(QObject* parent)
    : ViewModel(parent), meta_({"label", "value"}), nowMs_([] { return QDateTime::currentMSecsSinceEpoch(); }) {
    ticker_.setInterval(500);
    connect(&ticker_, &QTimer::timeout, this, &AppDetailModel::tick);
}

void AppDetailModel::showState(const InstallState& state) {
    view_ = ctaFor(state, *release_, app_->hasWeb());
    if (const auto* downloading = std::get_if<InstallDownloading>(&state)) {
        speed_.add(downloading->progress.received, nowMs_());
        view_.speedLine = formatSpeed(speed_.at(nowMs_()));
        if (!ticker_.isActive()) ticker_.start();
    } else {
        speed_.clear();
        ticker_.stop();
    }
    emit changed();
}

void AppDetailModel::tick() {
    if (view_.kind != CtaView::Kind::Downloading) {
        ticker_.stop();
        return;
    }
    const QString line = formatSpeed(speed_.at(nowMs_()));
    if (line == view_.speedLine) return;
    view_.speedLine = line;
    emit changed();
}

void AppDetailModel::setAppId(const QString& id) {
    if (id == appId_) return;
    appId_ = id;
    emit appIdChanged();
}

QString AppDetailModel::letter() const { return app_ ? firstGrapheme(app_->name) : QString(); }
QColor AppDetailModel::accent() const { return app_ ? parseHex(app_->accentColor).value_or(QColor()) : QColor(); }
bool AppDetailModel::accentValid() const { return app_ && parseHex(app_->accentColor).has_value(); }
QString AppDetailModel::iconSource() const { return app_ ? appIconSource(app_->iconAsset) : QString(); }

QString AppDetailModel::webOnlyText() {
    return QStringLiteral("Десктопна збірка під твою ОС поки недоступна. Можна відкрити у браузері.");
}

QString AppDetailModel::osLabel(const QString& familyName) {
    if (familyName == QLatin1String("macos")) return QStringLiteral("macOS");
    if (familyName == QLatin1String("windows")) return QStringLiteral("Windows");
    if (familyName == QLatin1String("linux")) return QStringLiteral("Linux");
    return familyName;
}

QList<std::pair<QString, QString>> AppDetailModel::metaItems(const AppEntry& app, OsFamily os,
                                                             const std::optional<PlatformRelease>& release) {
    QStringList platforms;
    for (const auto& [family, _] : app.platforms) platforms << osLabel(family);
    QList<std::pair<QString, QString>> items{
        {QStringLiteral("Платформи"), platforms.isEmpty() ? QStringLiteral("—") : platforms.join(QStringLiteral(" · "))}};
    if (release) {
        items.append({QStringLiteral("Версія"),
                      QStringLiteral("v%1 (%2)").arg(release->version, dateText(release->releaseDate))});
        items.append({QStringLiteral("Розмір"), formatBytes(static_cast<double>(release->sizeBytes))});
        items.append({QStringLiteral("Мін. ") + osLabel(osFamilyName(os)), release->minOsVersion});
    }
    items.append({QStringLiteral("Категорії"), app.categories.join(QStringLiteral(" · "))});
    if (!app.tags.isEmpty()) items.append({QStringLiteral("Теги"), app.tags.join(QStringLiteral(" · "))});
    if (app.homepage) items.append({QStringLiteral("Сторінка"), *app.homepage});
    return items;
}

QString AppDetailModel::progressAnnouncementFor(double progress) {
    // Said at most three times a download: often enough to know it moves, not
    // so often that it drowns what the reader is doing meanwhile.
    const int quarter = static_cast<int>(std::floor(std::clamp(progress, 0.0, 1.0) * 4));
    if (quarter < 1 || quarter > 3) return {};
    return QStringLiteral("Завантажено %1 відсотків").arg(quarter * 25);
}

CtaView AppDetailModel::ctaFor(const InstallState& state, const PlatformRelease& release, bool hasWeb) {
    CtaView v;
    using Kind = CtaView::Kind;
    if (const auto* idle = std::get_if<InstallIdle>(&state)) {
        if (idle->installed && idle->updateAvailable) {
            v.kind = Kind::UpdateAvailable;
            v.updateNotice = QStringLiteral("Доступне оновлення: v") + idle->installedVersion.value_or(QString()) +
                             QStringLiteral(" → v") + release.version;
            v.primaryText = QStringLiteral("Оновити · ") + sizeLabel(release.sizeBytes);
            v.primaryIcon = QStringLiteral("system_update_alt");
            v.secondaryText = QStringLiteral("Запустити поточну");
            v.secondaryIcon = QStringLiteral("play_arrow");
        } else if (idle->installed) {
            v.kind = Kind::Installed;
            v.primaryText = QStringLiteral("Запустити");
            v.primaryIcon = QStringLiteral("play_arrow");
            v.secondaryText = QStringLiteral("Видалити");
            v.secondaryIcon = QStringLiteral("delete");
            v.installedLine = QStringLiteral("Встановлено · v") + release.version;
        } else {
            v.kind = Kind::NotInstalled;
            v.primaryText = QStringLiteral("Встановити · ") + sizeLabel(release.sizeBytes);
            v.primaryIcon = QStringLiteral("file_download");
            if (hasWeb) {
                v.secondaryText = QStringLiteral("Відкрити у вебі");
                v.secondaryIcon = QStringLiteral("public");
            }
        }
        // Back to the newer version there is one way: the update. A kept copy
        // of the very version the update brings is not offered beside it.
        const bool keptIsTheUpdate = idle->updateAvailable && idle->previousVersion == release.version;
        if (idle->installed && idle->previousVersion && !keptIsTheUpdate)
            v.rollbackText = InstallController::rollbackLabel(*idle->previousVersion);
        if (!idle->launchProblem.isEmpty()) {
            v.statusIcon = QStringLiteral("error");
            v.statusText = idle->launchProblem;
            v.statusIsError = true;
            v.detail = idle->launchDetail;
        }
    } else if (const auto* downloading = std::get_if<InstallDownloading>(&state)) {
        const DownloadProgress& p = downloading->progress;
        v.kind = Kind::Downloading;
        v.progress = p.total >= 1 ? std::clamp(static_cast<double>(p.received) / static_cast<double>(p.total), 0.0, 1.0)
                                  : 0.0;
        v.bytesLine = formatBytes(static_cast<double>(p.received)) + QStringLiteral(" / ") +
                      formatBytes(static_cast<double>(std::max<int64_t>(p.total, 0)));
        v.speedLine = formatSpeed(p.bytesPerSecond);
        v.progressAnnouncement = progressAnnouncementFor(v.progress);
        if (p.retrying) v.retryLine = kRetryingText;
    } else if (const auto* installing = std::get_if<InstallInstalling>(&state)) {
        v.kind = Kind::Installing;
        v.statusIcon = QStringLiteral("get_app");
        v.statusText = installing->message;
    } else if (std::holds_alternative<InstallSuccess>(state)) {
        v.kind = Kind::Success;
        v.statusIcon = QStringLiteral("check_circle");
        v.statusText = kInstalledText;
    } else if (const auto* handedOff = std::get_if<InstallHandedOff>(&state)) {
        v.kind = Kind::HandedOff;
        v.statusIcon = QStringLiteral("touch_app");
        v.statusText = handedOff->message;
        v.secondaryText = QStringLiteral("Видалити");
        v.secondaryIcon = QStringLiteral("delete");
    } else if (const auto* failure = std::get_if<InstallFailure>(&state)) {
        v.kind = Kind::Failure;
        v.statusIcon = QStringLiteral("error");
        v.statusText = failure->message;
        v.statusIsError = true;
        v.detail = failure->detail;
    }
    return v;
}

void AppDetailModel::start() {
    catalogSubscription_ = container().listen(
        catalogProvider,
        [this](const AsyncValue<Catalog>& catalog) {
            if (const Catalog* c = catalog.valueOrNull()) show(*c);
        },
        true);
}

void AppDetailModel::show(const Catalog& catalog) {
    std::optional<AppEntry> app;
    for (const AppEntry& a : catalog.apps) {
        if (a.id == appId_) app = a;
    }
    if (app == app_) return;
    app_ = std::move(app);
    const OsFamily os = container().read(currentOsProvider);
    release_ = app_ ? app_->releaseFor(os) : std::nullopt;
    QList<QVariantMap> rows;
    if (app_) {
        for (const auto& [label, value] : metaItems(*app_, os, release_)) rows.append({{"label", label}, {"value", value}});
    }
    meta_.setRows(std::move(rows));
    watchController();
}

void AppDetailModel::watchController() {
    stateSubscription_ = {};
    view_ = CtaView{};
    speed_.clear();
    ticker_.stop();
    // Without a release here no controller is made at all.
    if (app_ && release_) {
        try {
            stateSubscription_ = container().listen(
                installControllerProvider(*app_),
                [this](const InstallState& state) { showState(state); },
                true);
            // A failure from an earlier visit was seen then; opening the page
            // again offers the install anew (a card may have kept the controller).
            InstallController& c = container().notifier(installControllerProvider(*app_));
            if (std::holds_alternative<InstallFailure>(c.state())) c.refreshInBackground();
        } catch (const std::exception& e) {
            view_.kind = CtaView::Kind::Failure;
            view_.statusIcon = QStringLiteral("error");
            view_.statusText = kUnexpectedErrorText + QString::fromUtf8(e.what());
            view_.statusIsError = true;
        }
    }
    emit changed();
}

InstallController* AppDetailModel::controller() {
    if (!started() || !app_ || !release_) return nullptr;
    try {
        return &container().notifier(installControllerProvider(*app_));
    } catch (const std::exception&) {
        return nullptr;
    }
}

void AppDetailModel::primary() {
    InstallController* c = controller();
    if (!c) return;
    const QString tag = QStringLiteral("[AppDetail] %1 of %2 failed:");
    switch (view_.kind) {
        case CtaView::Kind::UpdateAvailable:
        case CtaView::Kind::NotInstalled:
            runInBackground(c->startInstall(), tag.arg(QStringLiteral("install"), app_->id));
            break;
        case CtaView::Kind::Installed: runInBackground(c->launch(), tag.arg(QStringLiteral("launch"), app_->id)); break;
        default: break;
    }
}

void AppDetailModel::secondary() {
    const QString tag = QStringLiteral("[AppDetail] %1 of %2 failed:");
    switch (view_.kind) {
        case CtaView::Kind::UpdateAvailable:
            if (InstallController* c = controller()) runInBackground(c->launch(), tag.arg(QStringLiteral("launch"), app_->id));
            break;
        case CtaView::Kind::Installed:
        case CtaView::Kind::HandedOff:
            if (InstallController* c = controller())
                runInBackground(c->uninstall(), tag.arg(QStringLiteral("removal"), app_->id));
            break;
        case CtaView::Kind::NotInstalled: openWeb(); break;
        default: break;
    }
}

void AppDetailModel::rollback() {
    if (view_.rollbackText.isEmpty()) return;
    if (InstallController* c = controller())
        runInBackground(c->rollback(), QStringLiteral("[AppDetail] rollback of %1 failed:").arg(app_->id));
}

void AppDetailModel::cancel() {
    if (InstallController* c = controller()) c->cancel();
}

void AppDetailModel::copyDetail() {
    if (auto* clipboard = QGuiApplication::clipboard(); clipboard && !view_.detail.isEmpty())
        clipboard->setText(view_.statusText + QLatin1Char('\n') + view_.detail);
}

void AppDetailModel::openWeb() {
    if (!started() || !app_ || !app_->hasWeb()) return;
    try {
        auto opener = container().read(urlOpenerProvider);
        // Its answer is not waited for: a page that does not open is the browser's business.
        runInBackground([](std::shared_ptr<UrlOpener> o, QUrl url) -> QCoro::Task<> { co_await o->open(url); }(
                            opener, QUrl(*app_->webUrl)),
                        QStringLiteral("[AppDetail] opening the web page failed:"));
    } catch (const std::exception&) {
    }
}

}  // namespace ostrel
