#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include <QList>
#include <QString>
#include <QUrl>
#include <qcoro/qcorotask.h>

#include "core/catalog/catalog.h"
#include "core/common/background.h"
#include "core/common/date_time.h"
#include "core/common/json.h"
#include "core/launcher/app_launcher.h"
#include "core/providers/provider_container.h"
#include "core/sync/unchanged_files.h"

namespace ostrel {

class AppLauncher;
class SharedStore;
class UrlOpener;

// One project a sibling app lists in its index (projects/<app>.json).
struct ProjectEntry {
    QString id;
    QString appId;  // from the file, not from the project
    QString title;
    QString kind = QStringLiteral("Документ");
    DateTime lastOpenedAt;
    int64_t wordCount = 0;
    std::optional<QString> subtitle;

    // Strict: text where text is due, an integer word count (12.0 is not one).
    static ProjectEntry fromJson(const QString& appId, const json::Json& object);
    json::Json toJson() const;
    bool operator==(const ProjectEntry&) const = default;
    QString toString() const;
};

// Reads every index in the shared folder's "projects"; newest first.
class ProjectsRepository {
public:
    // An index is read only up to this size: far above any real one, and an
    // index that large is skipped like a broken one.
    static constexpr qint64 kMaxIndexBytes = 4 * 1024 * 1024;

    explicit ProjectsRepository(std::shared_ptr<SharedStore> shared) : shared_(std::move(shared)) {}

    // A broken file keeps the projects read before its first error and never
    // fails the whole read; a file that is no regular file or is too large is
    // skipped with a log line. Files are read off the UI thread.
    QCoro::Task<QList<ProjectEntry>> readAll() const;
    // The same, on the calling thread; with `unchanged`, only the files that
    // changed since its last read are read again.
    static QList<ProjectEntry> readFolder(const QString& folder, UnchangedFiles<QList<ProjectEntry>>* unchanged = nullptr);
    // How many files this repository has read so far.
    int filesRead() const { return unchanged_->reads(); }
    // One index file's projects appended to `into`; throws json::JsonError at
    // the first fault, after appending the projects before it.
    static void parseIndex(std::string_view text, QList<ProjectEntry>& into);

private:
    std::shared_ptr<SharedStore> shared_;
    std::shared_ptr<UnchangedFiles<QList<ProjectEntry>>> unchanged_ = std::make_shared<UnchangedFiles<QList<ProjectEntry>>>();
};

// appId + "://open/" + id, or nothing when its scheme is one the hub must
// never open for an index written by another program (web, files, scripts).
std::optional<QUrl> projectLink(const ProjectEntry& project);

// How a project was opened, or why it was not.
enum class ProjectOpening {
    byLink,        // the desktop's handler of the app's link took it
    byStartingApp, // the app itself was started
    startFailed,   // the app was started and did not stay up
    notInstalled,  // no handler, and the app has a release here that is not on this disk
    noRelease,     // no handler, and the catalog's app has no release for this system
    noApp,         // no handler, and the catalog lists no such app
};

// What a person is told when a project did not open for want of its app,
// with a way out: the app's page to install it. Nothing when it opened, or
// when the catalog lists no such app (there is no page to offer).
struct ProjectNotice {
    QString title;    // "Tamrin не встановлено"
    QString message;  // why the project did not open, and what to do
};
std::optional<ProjectNotice> projectNotice(ProjectOpening outcome, const QString& appName, const QString& projectTitle);

// How a project was opened and, when its app did not start, why: in the words
// its page and its Library row use.
struct ProjectOpened {
    ProjectOpening how;
    std::optional<LaunchFailure> failure;
};
std::optional<ProjectNotice> projectNotice(const ProjectOpened& opened, const QString& appName,
                                           const QString& projectTitle);

// Opens a project in its app: its link when the app is one the catalog lists
// (appListed) and the desktop has a handler for the scheme, else the
// installed app itself (release: the app's release here, if any), started the
// one way every app is (startApp). An index naming another program's scheme
// as its app never starts that program.
// `cancellation`: the owner went, the start is no longer watched.
QCoro::Task<ProjectOpened> openProject(ProjectEntry project, bool appListed, QString appName,
                                       std::optional<PlatformRelease> release,
                          std::shared_ptr<UrlOpener> opener, std::shared_ptr<const AppLauncher> launcher,
                          std::shared_ptr<Cancellation> cancellation = nullptr);

extern const Provider<std::shared_ptr<ProjectsRepository>> projectsRepositoryProvider;
extern const FutureProvider<QList<ProjectEntry>> projectsProvider;

}  // namespace ostrel
