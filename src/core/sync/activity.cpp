#include "activity.h"

#include <algorithm>
#include <array>
#include <limits>

#include <QDir>
#include <QFileInfo>
#include <QHash>

#include <nlohmann/json.hpp>

#include "core/common/files.h"
#include "core/common/log.h"
#include "core/common/worker.h"
#include "core/storage/shared_store.h"

namespace ostrel {

const Provider<std::shared_ptr<ActivityRepository>> activityRepositoryProvider(
    "activityRepositoryProvider",
    [](Ref& ref) { return std::make_shared<ActivityRepository>(ref.watch(sharedStoreProvider)); });

const FutureProvider<QList<DailyActivity>> aggregatedActivityProvider(
    "aggregatedActivityProvider", [](Ref& ref) { return ref.watch(activityRepositoryProvider)->readAggregated(); });

const Provider<WriterStats> writerStatsProvider("writerStatsProvider", [](Ref& ref) {
    const AsyncValue<QList<DailyActivity>> window = ref.watch(aggregatedActivityProvider);
    if (window.isLoading() || window.hasError() || !window.hasValue()) return WriterStats{};
    return WriterStats::fromWindow(*window.valueOrNull());
});

namespace {

// Counts come from other programs: absurd ones pin at the limit instead of wrapping.
int64_t saturatingAdd(int64_t a, int64_t b) {
    int64_t sum;
    if (!__builtin_add_overflow(a, b, &sum)) return sum;
    return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}

}  // namespace

DailyActivity DailyActivity::fromJson(const json::Json& object) {
    json::requireObject(object, "day");
    DailyActivity d;
    const QString date = json::requiredString(object, "date");
    const auto parsed = DateTime::parse(date.toStdString());
    if (!parsed) throw json::JsonError("\"date\" is not a date");
    d.date = *parsed;
    d.wordsWritten = json::optionalInt(object, "wordsWritten").value_or(0);
    d.minutesActive = json::optionalInt(object, "minutesActive").value_or(0);
    if (const json::Json* projects = json::member(object, "projectsTouched")) {
        if (!projects->is_array()) throw json::JsonError("\"projectsTouched\" must be an array");
        for (const json::Json& p : *projects) {
            if (!p.is_string()) throw json::JsonError("\"projectsTouched\" must hold text");
            d.projectsTouched.append(QString::fromStdString(p.get<std::string>()));
        }
    }
    return d;
}

json::Json DailyActivity::toJson() const {
    json::Json o = json::Json::object();
    const DateTime::Fields f = date.fields();
    o["date"] = QStringLiteral("%1-%2-%3")
                    .arg(f.year, 4, 10, QLatin1Char('0'))
                    .arg(f.month, 2, 10, QLatin1Char('0'))
                    .arg(f.day, 2, 10, QLatin1Char('0'))
                    .toStdString();
    o["wordsWritten"] = wordsWritten;
    o["minutesActive"] = minutesActive;
    if (!projectsTouched.isEmpty()) {
        json::Json list = json::Json::array();
        for (const QString& p : projectsTouched) list.push_back(p.toStdString());
        o["projectsTouched"] = list;
    }
    return o;
}

WriterStats WriterStats::fromWindow(const QList<DailyActivity>& window) {
    WriterStats s;
    if (window.isEmpty()) return s;
    s.wordsToday = window.last().wordsWritten;
    s.minutesToday = window.last().minutesActive;
    for (qsizetype i = std::max<qsizetype>(0, window.size() - 7); i < window.size(); ++i) s.weekWords = saturatingAdd(s.weekWords, window[i].wordsWritten);
    for (qsizetype i = window.size() - 1; i >= 0 && window[i].wordsWritten >= 1; --i) ++s.streakDays;
    return s;
}

ActivityRepository::ActivityRepository(std::shared_ptr<SharedStore> shared, Clock now)
    : shared_(std::move(shared)), now_(std::move(now)) {}

QString ActivityRepository::key(const DateTime& date) {
    const DateTime::Fields f = date.fields();
    return QStringLiteral("%1-%2-%3").arg(f.year).arg(f.month, 2, 10, QLatin1Char('0')).arg(f.day, 2, 10, QLatin1Char('0'));
}

QCoro::Task<QList<AppActivity>> ActivityRepository::readAll() const {
    const QString folder = shared_->subdir(QStringLiteral("activity"));
    // Off the UI thread: a file as large as the bound still takes a while to parse.
    // Named first: g++ 12 mishandles a lambda inside a co_await operand.
    auto work = [folder, unchanged = unchanged_] { return readFolder(folder, unchanged.get()); };
    co_return co_await onWorker(std::move(work));
}

QList<AppActivity> ActivityRepository::readFolder(const QString& path,
                                                  UnchangedFiles<std::optional<AppActivity>>* unchanged) {
    const QDir folder(path);
    if (!folder.exists()) throw FileSystemError("cannot list " + folder.path().toStdString());
    QList<AppActivity> result;
    const QFileInfoList entries = folder.entryInfoList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Unsorted);
    QSet<QString> names;
    for (const QFileInfo& entry : entries) {
        if (!entry.isFile() || !entry.fileName().endsWith(QLatin1String(".json"))) continue;
        names.insert(entry.fileName());
        const std::function<std::optional<AppActivity>()> read = [&entry]() -> std::optional<AppActivity> {
            const OutsideFile file = readOutsideFile(entry.filePath(), kMaxFileBytes);
            if (!file.reason.isEmpty()) logLine(QStringLiteral("[ActivityRepository] ") + file.reason);
            if (!file.ok()) return std::nullopt;
            const QByteArray& bytes = file.bytes;
            try {
                return parseFile(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())));
            } catch (const json::JsonError&) {
                // Another app's broken file: skipped, the others still count.
                return std::nullopt;
            }
        };
        if (std::optional<AppActivity> app = unchanged ? unchanged->get(entry, read) : read()) result.append(std::move(*app));
    }
    if (unchanged) unchanged->keepOnly(names);
    return result;
}

AppActivity ActivityRepository::parseFile(std::string_view bytes) {
    const json::Json doc = json::parse(bytes);
    json::requireObject(doc, "activity file");
    AppActivity app;
    app.appId = json::requiredString(doc, "appId");
    if (const json::Json* days = json::member(doc, "days")) {
        if (!days->is_array()) throw json::JsonError("\"days\" must be an array");
        for (const json::Json& day : *days) app.days.append(DailyActivity::fromJson(day));
    }
    return app;
}

QCoro::Task<QList<DailyActivity>> ActivityRepository::readAggregated() const {
    const QList<AppActivity> apps = co_await readAll();
    co_return aggregate(apps, now_());
}

QList<DailyActivity> ActivityRepository::aggregate(const QList<AppActivity>& apps, const DateTime& now) {
    // Days are compared by their own calendar fields, as numbers: read again
    // at every sibling's write, this runs over years of days of every app.
    const auto dayNumber = [](const DateTime& t) {
        const DateTime::Fields f = t.fields();
        return int64_t(f.year) * 10000 + f.month * 100 + f.day;
    };
    constexpr int64_t kDay = 24LL * 3600 * 1'000'000;
    const DateTime start = now.addMicroseconds(-(kWindowDays - 1) * kDay);
    std::array<int64_t, kWindowDays> numbers{};
    std::array<int64_t, kWindowDays> words{}, minutes{};
    for (int i = 0; i < kWindowDays; ++i) numbers[i] = dayNumber(start.addMicroseconds(i * kDay));
    for (const AppActivity& app : apps) {
        for (const DailyActivity& day : app.days) {
            const int64_t n = dayNumber(day.date);
            const auto at = std::lower_bound(numbers.begin(), numbers.end(), n);
            if (at == numbers.end() || *at != n) continue;
            const auto i = at - numbers.begin();
            words[i] = saturatingAdd(words[i], day.wordsWritten);
            minutes[i] = saturatingAdd(minutes[i], day.minutesActive);
        }
    }
    QList<DailyActivity> window;
    window.reserve(kWindowDays);
    for (int i = 0; i < kWindowDays; ++i) {
        const DateTime::Fields f = start.addMicroseconds(i * kDay).fields();
        window.append(DailyActivity{DateTime::local(f.year, f.month, f.day), words[i], minutes[i], {}});
    }
    return window;
}

}  // namespace ostrel
