#include "projects_model.h"

#include <QPointer>

#include "app/native_services.h"
#include "app/tabs.h"
#include "core/catalog/catalog_repository.h"
#include "core/common/background.h"
#include "core/common/control_text.h"
#include "core/launcher/app_launcher.h"
#include "ui/format.h"

namespace ostrel {

int ProjectListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(projects_.size());
}

QHash<int, QByteArray> ProjectListModel::roleNames() const {
    return {{Title, "title"},   {Kind, "kind"},     {Meta, "meta"},     {AppKnown, "appKnown"}, {AppName, "appName"},
            {Letter, "letter"}, {Accent, "accent"}, {AccentValid, "accentValid"}, {IconSource, "iconSource"}};
}

const AppEntry* ProjectListModel::appOf(const ProjectEntry& project) const {
    const auto it = apps_.constFind(project.appId);
    return it == apps_.constEnd() ? nullptr : &*it;
}

QVariant ProjectListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= projects_.size()) return {};
    const ProjectEntry& p = projects_[index.row()];
    const AppEntry* app = appOf(p);
    switch (role) {
        // A sibling app's texts: each on one line of its own, whatever they hold.
        case Title: return singleLine(p.title);
        case Kind: return singleLine(p.kind);
        case Meta: return ProjectsModel::metaLine(p, app ? std::optional(app->name) : std::nullopt, now_);
        case AppKnown: return app != nullptr;
        case AppName: return app ? singleLine(app->name) : QString();
        case Letter: return app ? firstGrapheme(app->name) : QString();
        case Accent: return app ? parseHex(app->accentColor).value_or(QColor()) : QColor();
        case AccentValid: return app && parseHex(app->accentColor).has_value();
        case IconSource: return app ? appIconSource(app->iconAsset) : QString();
        default: return {};
    }
}

void ProjectListModel::show(QList<ProjectEntry> projects, QHash<QString, AppEntry> apps, DateTime now) {
    beginResetModel();
    projects_ = std::move(projects);
    apps_ = std::move(apps);
    now_ = now;
    endResetModel();
}

ProjectsModel::ProjectsModel(QObject* parent) : ViewModel(parent) {}

QString ProjectsModel::wordCountText(int64_t words) {
    if (words < 1000) return QString::number(words);
    return fixedPoint(static_cast<double>(words) / 1000.0, words < 10000 ? 1 : 0) + QLatin1Char('k');
}

QString ProjectsModel::humanDate(const DateTime& t, const DateTime& now) {
    const int64_t micros = now.microsecondsSinceEpoch() - t.microsecondsSinceEpoch();
    const int64_t minutes = micros / 60'000'000, hours = micros / 3'600'000'000LL, days = micros / 86'400'000'000LL;
    if (minutes < 1) return QStringLiteral("щойно");
    if (hours < 1) return QStringLiteral("%1 хв тому").arg(minutes);
    if (hours < 24) return QStringLiteral("%1 год тому").arg(hours);
    if (days < 7) return QStringLiteral("%1 дн тому").arg(days);
    return dateText(t);
}

QString ProjectsModel::metaLine(const ProjectEntry& project, const std::optional<QString>& appName, const DateTime& now) {
    // The outside pieces cannot break the line or reorder its other pieces.
    const auto piece = [](const QString& text) { return bidiSafe(singleLine(text)); };
    QStringList parts;
    if (appName) parts << piece(*appName);
    if (project.subtitle && !project.subtitle->isEmpty()) parts << piece(*project.subtitle);
    if (project.wordCount > 0) parts << wordCountText(project.wordCount) + QStringLiteral(" слів");
    parts << humanDate(project.lastOpenedAt, now);
    return parts.join(QStringLiteral(" · "));
}

void ProjectsModel::start() {
    projectsSubscription_ = container().listen(projectsProvider, [this](const auto&) { update(); });
    catalogSubscription_ = container().listen(catalogProvider, [this](const auto&) { update(); });
    update();
}

void ProjectsModel::update() {
    const AsyncValue<QList<ProjectEntry>> projects = container().read(projectsProvider);
    const AsyncValue<Catalog> catalog = container().read(catalogProvider);
    const auto loading = [](const auto& v) { return v.isLoading() && !v.isRefreshing(); };
    State next = State::Ready;
    if (loading(projects)) next = State::Loading;
    else if (projects.hasError()) next = State::Error;
    else if (loading(catalog)) next = State::Loading;
    else if (catalog.hasError()) next = State::Error;

    if (next == State::Ready) {
        QHash<QString, AppEntry> apps;
        for (const AppEntry& app : catalog.valueOrNull()->apps) apps.insert(app.id, app);  // a later one wins
        rows_.show(*projects.valueOrNull(), std::move(apps), now_());
    }
    state_ = next;
    retrying_ = next == State::Error && (projects.isLoading() || catalog.isLoading());
    emit changed();
}

void ProjectsModel::open(int row) {
    if (!started() || row < 0 || row >= rows_.rowCount()) return;
    const ProjectEntry& project = rows_.projects()[row];
    std::optional<PlatformRelease> release;
    const AppEntry* app = rows_.appOf(project);
    if (app) release = app->releaseFor(container().read(currentOsProvider));
    tasks_.start(openAndTell(project, app ? std::optional(*app) : std::nullopt, release),
                 QStringLiteral("[ProjectsRepository] opening failed:"));
}

QCoro::Task<> ProjectsModel::openAndTell(ProjectEntry project, std::optional<AppEntry> app,
                                         std::optional<PlatformRelease> release) {
    QPointer<ProjectsModel> self(this);
    const uint64_t opening = ++opening_;
    // The cancellation is held apart: the scope may go with the model meanwhile.
    const std::shared_ptr<Cancellation> cancellation = tasks_.cancellation();
    // Named before the co_await: g++ 12 mishandles a conditional's temporary inside one.
    const QString appName = app ? app->name : QString();
    const ProjectOpened outcome = co_await ostrel::openProject(project, app.has_value(), appName, release,
                                                               container().read(urlOpenerProvider),
                                                               container().read(appLauncherProvider), cancellation);
    if (!self || opening != opening_) co_return;
    setNotice(app ? projectNotice(outcome, app->name, project.title) : std::nullopt, app ? app->id : QString(),
              app ? app->name : QString());
}

void ProjectsModel::setNotice(std::optional<ProjectNotice> notice, QString appId, QString appName) {
    if (!notice && !notice_) return;
    notice_ = std::move(notice);
    noticeAppId_ = std::move(appId);
    noticeAppName_ = std::move(appName);
    emit noticeChanged();
}

QString ProjectsModel::noticeAction() const {
    return notice_ ? QStringLiteral("Відкрити %1 у Каталозі").arg(bidiSafe(singleLine(noticeAppName_))) : QString();
}

void ProjectsModel::dismissNotice() { setNotice(std::nullopt, {}, {}); }

void ProjectsModel::goToDiscover() {
    if (started()) container().notifier(selectedTabProvider).setState(ShellTab::discover);
}

void ProjectsModel::retry() {
    if (!started()) return;
    container().invalidate(projectsProvider);
    container().invalidate(catalogProvider);
}

}  // namespace ostrel
