#include "cli/context.h"

#include "cli/terminal.h"
#include "core/launcher/app_launcher.h"
#include "core/launcher/url_opener.h"
#include "core/sync/projects.h"

namespace ostrel::cli {

QCoro::Task<int> projects(CommandContext& s) {
    const QList<ProjectEntry> list = co_await ProjectsRepository(s.services().shared).readAll();
    if (s.call().json) {
        Json array = Json::array();
        for (const ProjectEntry& p : list)
            array.push_back({{"id", utf8(p.id)},
                             {"app", utf8(p.appId)},
                             {"title", utf8(p.title)},
                             {"kind", utf8(p.kind)},
                             {"subtitle", p.subtitle ? Json(utf8(*p.subtitle)) : Json(nullptr)},
                             {"wordCount", p.wordCount},
                             {"lastOpenedAt", p.lastOpenedAt.toUtc().toIso8601()}});
        printJson(array);
        co_return kDone;
    }
    if (list.isEmpty()) {
        out(QStringLiteral("Проєктів поки немає.\n"));
        co_return kDone;
    }
    QList<QStringList> rows;
    for (const ProjectEntry& p : list)
        rows.append({p.id, p.title, p.appId, p.kind,
                     p.wordCount > 0 ? QString::number(p.wordCount) + QStringLiteral(" слів") : QString(),
                     QString::fromStdString(p.lastOpenedAt.toLocal().toIso8601()).left(16).replace(QLatin1Char('T'), QLatin1Char(' '))});
    out(table(rows));
    co_return kDone;
}

QCoro::Task<int> openProject(CommandContext& s) {
    const QString id = s.call().arguments.value(0);
    const QList<ProjectEntry> list = co_await ProjectsRepository(s.services().shared).readAll();
    // Newest first: the first with this id is the one last opened.
    const auto it = std::find_if(list.begin(), list.end(), [&](const ProjectEntry& p) { return p.id == id; });
    if (it == list.end()) throw Failure(kFailed, QStringLiteral("Проєкту «%1» немає.").arg(shown(id)));
    std::optional<PlatformRelease> release;
    bool listed = false;
    QString appName;
    const Catalog catalog = co_await s.catalog();
    for (const AppEntry& app : catalog.apps) {
        if (app.id != it->appId) continue;
        listed = true;
        appName = app.name;
        release = app.releaseFor(s.os());
    }
    const ProjectOpened opening = co_await openProject(*it, listed, appName, release, s.container().read(urlOpenerProvider),
                                                        s.container().read(appLauncherProvider));
    // A start that failed is told as `ostrel launch` tells it.
    if (opening.failure) throw Failure(kFailed, shown(opening.failure->message));
    if (const auto notice = projectNotice(opening, appName, it->title)) throw Failure(kFailed, shown(notice->message));
    out(QStringLiteral("Відкриваю «%1»…\n").arg(shown(it->title)));
    co_return kDone;
}

}  // namespace ostrel::cli
