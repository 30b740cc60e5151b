#pragma once

#include <functional>
#include <optional>

#include <QAbstractListModel>
#include <QHash>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include "core/catalog/catalog.h"
#include "core/common/background.h"
#include "core/sync/projects.h"
#include "ui/provider_scope.h"
#include "ui/view_state.h"

namespace ostrel {

// The project rows; each role is computed when a visible row asks for it, so
// a list of ten thousand costs no more to show than one of ten.
class ProjectListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ANONYMOUS
public:
    enum Role { Title = Qt::UserRole + 1, Kind, Meta, AppKnown, AppName, Letter, Accent, AccentValid, IconSource };
    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    void show(QList<ProjectEntry> projects, QHash<QString, AppEntry> apps, DateTime now);
    const QList<ProjectEntry>& projects() const { return projects_; }
    const AppEntry* appOf(const ProjectEntry& project) const;

private:
    QList<ProjectEntry> projects_;
    QHash<QString, AppEntry> apps_;
    DateTime now_;
};

// Everything the user is writing in the studio's apps, newest first; a row
// opens its project in its app.
class ProjectsModel : public ViewModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(ostrel::view::State state READ state NOTIFY changed)
    // The error stays on screen while a new attempt runs; this says one does.
    Q_PROPERTY(bool retrying READ retrying NOTIFY changed)
    Q_PROPERTY(QString heading READ heading NOTIFY changed)
    Q_PROPERTY(bool empty READ empty NOTIFY changed)
    Q_PROPERTY(ostrel::ProjectListModel* rows READ rows CONSTANT)
    // Shown when a project could not open for want of its app; empty otherwise.
    Q_PROPERTY(QString noticeTitle READ noticeTitle NOTIFY noticeChanged)
    Q_PROPERTY(QString noticeText READ noticeText NOTIFY noticeChanged)
    // The app whose page the notice offers, and its button ("Відкрити Tamrin у Каталозі").
    Q_PROPERTY(QString noticeAppId READ noticeAppId NOTIFY noticeChanged)
    Q_PROPERTY(QString noticeAction READ noticeAction NOTIFY noticeChanged)
public:
    using State = view::State;
    using Clock = std::function<DateTime()>;

    explicit ProjectsModel(QObject* parent = nullptr);

    State state() const { return state_; }
    bool retrying() const { return retrying_; }
    QString heading() const { return QStringLiteral("ПРОЄКТИ · %1").arg(rows_.rowCount()); }
    bool empty() const { return rows_.rowCount() == 0; }
    ProjectListModel* rows() { return &rows_; }
    // For tests: the "now" of the relative dates.
    void setClock(Clock clock) { now_ = std::move(clock); }

    QString noticeTitle() const { return notice_ ? notice_->title : QString(); }
    QString noticeText() const { return notice_ ? notice_->message : QString(); }
    QString noticeAppId() const { return notice_ ? noticeAppId_ : QString(); }
    QString noticeAction() const;

    Q_INVOKABLE void open(int row);
    Q_INVOKABLE void dismissNotice();
    Q_INVOKABLE void goToDiscover();
    Q_INVOKABLE void retry();

    // The rules, for tests.
    static QString wordCountText(int64_t words);
    static QString humanDate(const DateTime& t, const DateTime& now);
    static QString metaLine(const ProjectEntry& project, const std::optional<QString>& appName, const DateTime& now);

signals:
    void changed();
    void noticeChanged();

protected:
    void start() override;

private:
    void update();
    QCoro::Task<> openAndTell(ProjectEntry project, std::optional<AppEntry> app, std::optional<PlatformRelease> release);
    void setNotice(std::optional<ProjectNotice> notice, QString appId, QString appName);

    State state_ = State::Loading;
    bool retrying_ = false;
    ProjectListModel rows_;
    Clock now_ = DateTime::nowUtc;
    std::optional<ProjectNotice> notice_;
    QString noticeAppId_;
    QString noticeAppName_;
    uint64_t opening_ = 0;  // the latest tap's number: an older answer says nothing
    ProviderSubscription projectsSubscription_;
    ProviderSubscription catalogSubscription_;
    // Last: its work ends while the rest of the model still stands.
    TaskScope tasks_;
};

}  // namespace ostrel
