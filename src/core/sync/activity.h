#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include <QList>
#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include "core/common/date_time.h"
#include "core/common/json.h"
#include "core/providers/provider_container.h"
#include "core/sync/unchanged_files.h"

namespace ostrel {

class SharedStore;

// One day of writing in one app (or, aggregated, in all of them).
struct DailyActivity {
    DateTime date;
    int64_t wordsWritten = 0;
    int64_t minutesActive = 0;
    QStringList projectsTouched;

    // Throws json::JsonError when the object breaks a rule.
    static DailyActivity fromJson(const json::Json& object);
    json::Json toJson() const;
    bool operator==(const DailyActivity&) const = default;
};

struct AppActivity {
    QString appId;
    QList<DailyActivity> days;
};

struct WriterStats {
    int64_t wordsToday = 0;
    int64_t minutesToday = 0;
    int64_t weekWords = 0;
    int64_t streakDays = 0;

    // Today's figures, the last seven days' words and the streak ending today,
    // from a window whose last day is today.
    static WriterStats fromWindow(const QList<DailyActivity>& window);
    bool operator==(const WriterStats&) const = default;
};

// The sibling apps' activity files in the shared folder's activity/.
class ActivityRepository {
public:
    using Clock = std::function<DateTime()>;
    static constexpr int kWindowDays = 21;
    // A file is read only up to this size (years of days fit in a fraction of
    // it); a larger one is skipped like a broken one.
    static constexpr qint64 kMaxFileBytes = 4 * 1024 * 1024;

    explicit ActivityRepository(std::shared_ptr<SharedStore> shared, Clock now = DateTime::nowLocal);

    // Every readable file, read and parsed off the UI thread; broken ones are
    // skipped silently, ones that are no regular file or too large with a log line.
    QCoro::Task<QList<AppActivity>> readAll() const;
    // The same for the folder at path, on the calling thread; with `unchanged`,
    // only the files that changed since its last read are read again.
    static QList<AppActivity> readFolder(const QString& path,
                                         UnchangedFiles<std::optional<AppActivity>>* unchanged = nullptr);
    // How many files this repository has read so far.
    int filesRead() const { return unchanged_->reads(); }
    // The last 21 days, oldest first, today last, summed over all apps.
    QCoro::Task<QList<DailyActivity>> readAggregated() const;

    // "2026-12-05": the date's own calendar fields, year unpadded.
    static QString key(const DateTime& date);
    // One activity file; throws json::JsonError when it breaks a rule.
    static AppActivity parseFile(std::string_view bytes);
    // The 21 days ending on now's day, summed over the apps.
    static QList<DailyActivity> aggregate(const QList<AppActivity>& apps, const DateTime& now);

private:
    std::shared_ptr<SharedStore> shared_;
    Clock now_;
    std::shared_ptr<UnchangedFiles<std::optional<AppActivity>>> unchanged_ =
        std::make_shared<UnchangedFiles<std::optional<AppActivity>>>();
};

extern const Provider<std::shared_ptr<ActivityRepository>> activityRepositoryProvider;
extern const FutureProvider<QList<DailyActivity>> aggregatedActivityProvider;
extern const Provider<WriterStats> writerStatsProvider;

}  // namespace ostrel
