#include "today_model.h"

#include <algorithm>
#include <cmath>

#include "core/common/spoken.h"
#include "ui/format.h"

namespace ostrel {

TodayModel::TodayModel(QObject* parent)
    : ViewModel(parent),
      days_({"level", "tooltip", "spoken"}),
      statRows_({"value", "label", "spoken"}) {}

namespace {

const CountedNoun kWords{QStringLiteral("слово"), QStringLiteral("слова"), QStringLiteral("слів"),
                         QStringLiteral("слова")};
const CountedNoun kMinutes{QStringLiteral("хвилина"), QStringLiteral("хвилини"),
                           QStringLiteral("хвилин"), QStringLiteral("хвилини"), true};

// As many words as the figure shows, in words: "720 слів", "6,8 тисячі слів".
QString spokenWords(int64_t n) {
    if (n > -1000 && n < 1000) return spokenCount(static_cast<double>(n), 0, kWords);
    return spokenText(TodayModel::formatWords(n)) + QStringLiteral(" слів");
}

}  // namespace

QList<QVariantMap> TodayModel::statRowsFor(const WriterStats& s) {
    return {{{"value", formatWords(s.wordsToday)},
             {"label", s.wordsToday == 1 ? QStringLiteral("слово сьогодні")
                                         : QStringLiteral("слів сьогодні")},
             {"spoken", QStringLiteral("Сьогодні ") + spokenWords(s.wordsToday)}},
            {{"value", QStringLiteral("%1 хв").arg(s.minutesToday)},
             {"label", QStringLiteral("за клавіатурою")},
             {"spoken", spokenCount(static_cast<double>(s.minutesToday), 0, kMinutes) +
                            QStringLiteral(" за клавіатурою")}},
            {{"value", formatWords(s.weekWords)},
             {"label", QStringLiteral("за тиждень")},
             {"spoken", QStringLiteral("За тиждень ") + spokenWords(s.weekWords)}},
            {{"value", QString::number(s.streakDays)},
             {"label", streakLabelFor(s.streakDays)},
             {"spoken",
              QString::number(s.streakDays) + QLatin1Char(' ') + streakLabelFor(s.streakDays)}}};
}

QString TodayModel::spokenDay(const DailyActivity& day) {
    const DateTime::Fields f = day.date.fields();
    const QString date = QStringLiteral("%1 %2").arg(f.day).arg(monthOfDay(f.month));
    if (day.wordsWritten == 0) return date + QStringLiteral(", нічого");
    return date + QStringLiteral(", ") +
           spokenCount(static_cast<double>(day.wordsWritten), 0, kWords) + QStringLiteral(", ") +
           spokenCount(static_cast<double>(day.minutesActive), 0, kMinutes);
}

QString TodayModel::calendarName() const {
    const CountedNoun days{QStringLiteral("день"), QStringLiteral("дні"), QStringLiteral("днів"),
                           QStringLiteral("дня")};
    return QStringLiteral("Останні ") + spokenCount(days_.rowCount(), 0, days);
}

QString TodayModel::formatWords(int64_t n) {
    if (n > -1000 && n < 1000) return QString::number(n);
    const double thousands = static_cast<double>(n) / 1000.0;
    return fixedPoint(thousands, std::fabs(thousands) < 10 ? 1 : 0) + QLatin1Char('k');
}

QString TodayModel::streakLabelFor(int64_t c) {
    if (c == 1) return QStringLiteral("день поспіль");
    if (c % 100 >= 11 && c % 100 <= 14) return QStringLiteral("днів поспіль");
    if (c % 10 >= 2 && c % 10 <= 4) return QStringLiteral("дні поспіль");
    return QStringLiteral("днів поспіль");
}

QString TodayModel::dateString(const DateTime& date) {
    const DateTime::Fields f = date.fields();
    return QStringLiteral("%1 %2").arg(f.day).arg(monthOfDay(f.month).toUpper());
}

int TodayModel::level(int64_t words, int64_t max) {
    if (words == 0) return 0;
    const double ratio = max > 0 ? static_cast<double>(words) / static_cast<double>(max) : 0.0;
    if (ratio > 0.75) return 4;
    if (ratio > 0.5) return 3;
    if (ratio > 0.25) return 2;
    return 1;
}

QString TodayModel::tooltip(const DailyActivity& day) {
    const QString key = ActivityRepository::key(day.date);
    if (day.wordsWritten == 0) return key + QStringLiteral(" — нічого");
    return QStringLiteral("%1 — %2 сл · %3 хв").arg(key).arg(day.wordsWritten).arg(day.minutesActive);
}

qreal TodayModel::cellSize(qreal width, int n) {
    if (n <= 0) return 12;
    return std::clamp((width - (n - 1) * 6.0) / n, 12.0, 28.0);
}

QString TodayModel::dateLine() const { return QStringLiteral("·  ") + dateString(clock_()); }

void TodayModel::start() {
    statsSubscription_ = container().listen(
        writerStatsProvider,
        [this](const WriterStats& stats) {
            stats_ = stats;
            statRows_.setRows(statRowsFor(stats));
            emit changed();
        },
        true);
    windowSubscription_ = container().listen(
        aggregatedActivityProvider,
        [this](const AsyncValue<QList<DailyActivity>>& window) {
            calendarReady_ = window.hasValue() && !window.isLoading() && !window.hasError();
            showWindow(calendarReady_ ? *window.valueOrNull() : QList<DailyActivity>());
            emit changed();
        },
        true);
}

void TodayModel::showWindow(const QList<DailyActivity>& window) {
    int64_t max = 0;
    for (const DailyActivity& d : window) max = std::max(max, d.wordsWritten);
    QList<QVariantMap> rows;
    for (const DailyActivity& d : window)
        rows.append({{"level", level(d.wordsWritten, max)},
                     {"tooltip", tooltip(d)},
                     {"spoken", spokenDay(d)}});
    days_.setRows(std::move(rows));
}

}  // namespace ostrel
