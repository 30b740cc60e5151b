#pragma once

#include <functional>
#include <optional>

#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include "app/provider_scope.h"
#include "core/catalog/catalog.h"
#include "core/sync/projects.h"
#include "ui/variant_list_model.h"

namespace ostrel {

// Everything the user is writing in the studio's apps, newest first; a row
// opens its project in its app.
class ProjectsModel : public ViewModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(State state READ state NOTIFY changed)
    Q_PROPERTY(QString heading READ heading NOTIFY changed)
    Q_PROPERTY(bool empty READ empty NOTIFY changed)
    Q_PROPERTY(ostrel::VariantListModel* rows READ rows CONSTANT)
public:
    enum class State { Loading, Error, Ready };
    Q_ENUM(State)
    using Clock = std::function<DateTime()>;

    explicit ProjectsModel(QObject* parent = nullptr);

    State state() const { return state_; }
    QString heading() const { return QStringLiteral("ПРОЄКТИ · %1").arg(projects_.size()); }
    bool empty() const { return projects_.isEmpty(); }
    VariantListModel* rows() { return &rows_; }
    // For tests: the "now" of the relative dates.
    void setClock(Clock clock) { now_ = std::move(clock); }

    Q_INVOKABLE void open(int row);
    Q_INVOKABLE void goToDiscover();
    Q_INVOKABLE void retry();

    // The rules, for tests.
    static QString fmt(int64_t words);
    static QString humanDate(const DateTime& t, const DateTime& now);
    static QString metaLine(const ProjectEntry& project, const std::optional<QString>& appName, const DateTime& now);
    // appId + "://open/" + id, or nothing when its scheme is one the hub must
    // never open for an index written by another program (web, files, scripts).
    static std::optional<QUrl> projectLink(const ProjectEntry& project);

signals:
    void changed();

protected:
    void start() override;

private:
    void update();
    QCoro::Task<> openProject(QUrl link, std::optional<PlatformRelease> release);

    State state_ = State::Loading;
    QList<ProjectEntry> projects_;
    QHash<QString, AppEntry> apps_;
    VariantListModel rows_;
    Clock now_ = DateTime::nowUtc;
    ProviderSubscription projectsSubscription_;
    ProviderSubscription catalogSubscription_;
};

}  // namespace ostrel
