#pragma once

#include <QString>
#include <QtQml/qqmlregistration.h>

#include "core/sync/activity.h"
#include "ui/provider_scope.h"
#include "ui/variant_list_model.h"

namespace ostrel {

// The Today panel: hidden without recent writing; the four figures, their
// labels, and the 21 day cells with their levels and tooltips; each figure
// and day also as a screen reader says it.
class TodayModel : public ViewModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool shown READ shown NOTIFY changed)
    Q_PROPERTY(QString dateLine READ dateLine NOTIFY changed)
    Q_PROPERTY(ostrel::VariantListModel* stats READ stats CONSTANT)
    Q_PROPERTY(bool calendarReady READ calendarReady NOTIFY changed)
    Q_PROPERTY(ostrel::VariantListModel* days READ days CONSTANT)
    Q_PROPERTY(QString calendarName READ calendarName NOTIFY changed)
public:
    using Clock = std::function<DateTime()>;
    explicit TodayModel(QObject* parent = nullptr);

    bool shown() const { return stats_.weekWords >= 1 || stats_.streakDays >= 1; }
    QString dateLine() const;
    // The four figures in order: value and label.
    VariantListModel* stats() { return &statRows_; }
    bool calendarReady() const { return calendarReady_; }
    VariantListModel* days() { return &days_; }
    // What a screen reader calls the row of day cells: "Останні 21 день".
    QString calendarName() const;

    // Side of one square cell for n cells in a row of the given width.
    Q_INVOKABLE static qreal cellSize(qreal width, int n);

    void setClock(Clock clock) { clock_ = std::move(clock); }

    static QList<QVariantMap> statRowsFor(const WriterStats& stats);
    static QString formatWords(int64_t n);
    static QString streakLabelFor(int64_t days);
    static QString dateString(const DateTime& date);
    static int level(int64_t words, int64_t max);
    static QString tooltip(const DailyActivity& day);
    // A day cell as a screen reader says it: "5 березня, 420 слів, 35 хвилин".
    static QString spokenDay(const DailyActivity& day);

signals:
    void changed();

protected:
    void start() override;

private:
    void showWindow(const QList<DailyActivity>& window);

    Clock clock_ = DateTime::nowLocal;
    WriterStats stats_;
    bool calendarReady_ = false;
    VariantListModel days_;
    VariantListModel statRows_;
    ProviderSubscription statsSubscription_, windowSubscription_;
};

}  // namespace ostrel
