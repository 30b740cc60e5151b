#include "projects.h"

#include <filesystem>
#include <system_error>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <nlohmann/json.hpp>

#include "core/catalog/catalog.h"
#include "core/common/control_text.h"
#include "core/common/files.h"
#include "core/common/log.h"
#include "core/common/worker.h"
#include "core/launcher/app_launcher.h"
#include "core/launcher/url_opener.h"
#include "core/storage/shared_store.h"

namespace ostrel {

const Provider<std::shared_ptr<ProjectsRepository>> projectsRepositoryProvider(
    "projectsRepositoryProvider",
    [](Ref& ref) { return std::make_shared<ProjectsRepository>(ref.watch(sharedStoreProvider)); });

const FutureProvider<QList<ProjectEntry>> projectsProvider(
    "projectsProvider", [](Ref& ref) { return ref.watch(projectsRepositoryProvider)->readAll(); });

ProjectEntry ProjectEntry::fromJson(const QString& appId, const json::Json& object) {
    json::requireObject(object, "project");
    ProjectEntry p;
    p.appId = appId;
    p.id = json::requiredString(object, "id");
    p.title = json::requiredString(object, "title");
    if (auto kind = json::optionalString(object, "kind")) p.kind = *kind;
    const QString opened = json::requiredString(object, "lastOpenedAt");
    const auto when = DateTime::parse(opened.toStdString());
    if (!when) throw json::JsonError("\"lastOpenedAt\" is not a date-time");
    p.lastOpenedAt = *when;
    p.wordCount = json::optionalInt(object, "wordCount").value_or(0);
    p.subtitle = json::optionalString(object, "subtitle");
    return p;
}

json::Json ProjectEntry::toJson() const {
    json::Json o = json::Json::object();
    o["id"] = id.toStdString();
    o["title"] = title.toStdString();
    o["kind"] = kind.toStdString();
    o["lastOpenedAt"] = lastOpenedAt.toIso8601();
    if (wordCount > 0) o["wordCount"] = wordCount;
    if (subtitle) o["subtitle"] = subtitle->toStdString();
    return o;
}

QString ProjectEntry::toString() const {
    return QStringLiteral("ProjectEntry(id: %1, appId: %2, title: %3, kind: %4, lastOpenedAt: %5, wordCount: %6)")
        .arg(id, appId, title, kind, QString::fromStdString(lastOpenedAt.toIso8601()))
        .arg(wordCount);
}

void ProjectsRepository::parseIndex(std::string_view text, QList<ProjectEntry>& into) {
    const json::Json doc = json::parse(text);
    json::requireObject(doc, "projects file");
    const QString appId = json::requiredString(doc, "appId");
    const json::Json* projects = json::member(doc, "projects");
    if (!projects) return;
    if (!projects->is_array()) throw json::JsonError("\"projects\" must be an array");
    for (const json::Json& project : *projects) into.append(ProjectEntry::fromJson(appId, project));
}

QList<ProjectEntry> ProjectsRepository::readFolder(const QString& path, UnchangedFiles<QList<ProjectEntry>>* unchanged) {
    const QDir folder(path);
    if (!folder.exists()) throw FileSystemError("cannot list " + path.toStdString());
    // A folder that cannot be opened (no permission) is an error, not an empty
    // list: the folder's listing below would say nothing about it.
    std::error_code failed;
    std::filesystem::directory_iterator opened(std::filesystem::path(QFile::encodeName(path).toStdString()), failed);
    if (failed) throw FileSystemError("cannot list " + path.toStdString() + ": " + failed.message());
    QList<ProjectEntry> result;
    const QFileInfoList entries =
        folder.entryInfoList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Unsorted);
    QSet<QString> names;
    for (const QFileInfo& entry : entries) {
        // Links count when they resolve to a file; folders are never entered.
        if (!entry.isFile() || !entry.fileName().endsWith(QLatin1String(".json"))) continue;
        names.insert(entry.fileName());
        const std::function<QList<ProjectEntry>()> read = [&entry] {
            QList<ProjectEntry> projects;
            const OutsideFile file = readOutsideFile(entry.filePath(), kMaxIndexBytes);
            if (!file.reason.isEmpty()) logLine(QStringLiteral("[ProjectsRepository] ") + file.reason);
            if (!file.ok()) return projects;  // vanished, unreadable, no file or too large: skipped
            const QByteArray& bytes = file.bytes;
            try {
                parseIndex(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())), projects);
            } catch (const json::JsonError&) {
                // Another app's broken file: what came before the fault stays.
            }
            return projects;
        };
        result += unchanged ? unchanged->get(entry, read) : read();
    }
    if (unchanged) unchanged->keepOnly(names);
    std::stable_sort(result.begin(), result.end(), [](const ProjectEntry& a, const ProjectEntry& b) {
        return a.lastOpenedAt.microsecondsSinceEpoch() > b.lastOpenedAt.microsecondsSinceEpoch();
    });
    return result;
}

QCoro::Task<QList<ProjectEntry>> ProjectsRepository::readAll() const {
    const QString folder = shared_->subdir(QStringLiteral("projects"));
    // Named first: g++ 12 mishandles a lambda inside a co_await operand.
    auto work = [folder, unchanged = unchanged_] { return readFolder(folder, unchanged.get()); };
    co_return co_await onWorker(std::move(work));
}

std::optional<QUrl> projectLink(const ProjectEntry& project) {
    static const QRegularExpression scheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*$"));
    static const QStringList forbidden{
        QStringLiteral("http"),  QStringLiteral("https"), QStringLiteral("file"),       QStringLiteral("ftp"),
        QStringLiteral("ftps"),  QStringLiteral("sftp"),  QStringLiteral("data"),       QStringLiteral("javascript"),
        QStringLiteral("vbscript"), QStringLiteral("mailto"), QStringLiteral("about"),  QStringLiteral("blob"),
        QStringLiteral("ws"),    QStringLiteral("wss"),   QStringLiteral("smb"),        QStringLiteral("nfs"),
        QStringLiteral("dav"),   QStringLiteral("davs"),  QStringLiteral("webdav"),     QStringLiteral("view-source"),
        QStringLiteral("jar"),   QStringLiteral("tel"),   QStringLiteral("sms"),        QStringLiteral("ssh"),
        QStringLiteral("telnet"), QStringLiteral("afp"),  QStringLiteral("ostrel")};
    if (!scheme.match(project.appId).hasMatch() || forbidden.contains(project.appId.toLower())) return std::nullopt;
    const QUrl link(project.appId + QStringLiteral("://open/") + project.id, QUrl::StrictMode);
    if (!link.isValid() || link.scheme().compare(project.appId, Qt::CaseInsensitive) != 0) return std::nullopt;
    return link;
}

std::optional<ProjectNotice> projectNotice(ProjectOpening outcome, const QString& appName, const QString& projectTitle) {
    // Outside texts: each on its line, unable to reorder the sentence around it.
    const QString app = bidiSafe(singleLine(appName));
    const QString title = bidiSafe(singleLine(projectTitle));
    switch (outcome) {
        case ProjectOpening::notInstalled:
            return ProjectNotice{app + QStringLiteral(" не встановлено"),
                                 QStringLiteral("Проєкт «%1» відкривається в %2, а його немає на цьому компʼютері. "
                                                "Встанови %2 — і проєкт відкриватиметься звідси.")
                                     .arg(title, app)};
        case ProjectOpening::noRelease:
            return ProjectNotice{app + QStringLiteral(" недоступний для цієї системи"),
                                 QStringLiteral("Проєкт «%1» відкривається в %2, а збірки %2 для цієї системи поки немає.")
                                     .arg(title, app)};
        case ProjectOpening::byLink:
        case ProjectOpening::byStartingApp:
        case ProjectOpening::startFailed:
        case ProjectOpening::noApp: break;
    }
    return std::nullopt;
}

std::optional<ProjectNotice> projectNotice(const ProjectOpened& opened, const QString& appName,
                                           const QString& projectTitle) {
    if (opened.how == ProjectOpening::startFailed && opened.failure)
        // The title says what the page's sentence says; under it, what the app itself said.
        return ProjectNotice{appName + QStringLiteral(" не запустився"),
                             opened.failure->detail.isEmpty() ? opened.failure->message : opened.failure->detail};
    return projectNotice(opened.how, appName, projectTitle);
}

QCoro::Task<ProjectOpened> openProject(ProjectEntry project, bool appListed, QString appName,
                                       std::optional<PlatformRelease> release, std::shared_ptr<UrlOpener> opener,
                                       std::shared_ptr<const AppLauncher> launcher,
                                       std::shared_ptr<Cancellation> cancellation) {
    const std::optional<QUrl> link = appListed ? projectLink(project) : std::nullopt;
    if (link && co_await opener->canOpen(*link) && co_await opener->open(*link))
        co_return ProjectOpened{ProjectOpening::byLink, std::nullopt};
    if (!appListed) co_return ProjectOpened{ProjectOpening::noApp, std::nullopt};
    if (!release) co_return ProjectOpened{ProjectOpening::noRelease, std::nullopt};
    if (!co_await launcher->isInstalled(release->place()))
        co_return ProjectOpened{ProjectOpening::notInstalled, std::nullopt};
    std::optional<LaunchFailure> failure =
        co_await startApp(*launcher, std::move(appName), release->place(), std::move(cancellation));
    co_return ProjectOpened{failure ? ProjectOpening::startFailed : ProjectOpening::byStartingApp, std::move(failure)};
}

}  // namespace ostrel
