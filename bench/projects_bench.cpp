// The projects list: 10 000 projects read from their index files into values,
// and the same list shown on the Projects screen (rows built only in sight),
// against 100 projects shown, for time to first paint and memory.

#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTemporaryDir>
#include <sys/resource.h>

#include "core/catalog/catalog_repository.h"
#include "core/storage/preference_store.h"
#include "core/storage/shared_store.h"
#include "core/sync/projects.h"
#include "core/theme/theme_mode.h"
#include "theme/app_theme.h"
#include "ui/provider_scope.h"

namespace {

// count projects spread over 10 index files.
QString makeIndexes(QTemporaryDir& dir, int count) {
    const QString folder = dir.path() + "/projects";
    QDir().mkpath(folder);
    for (int f = 0; f < 10; ++f) {
        QByteArray text = "{\"appId\":\"app" + QByteArray::number(f) + "\",\"projects\":[";
        for (int i = f; i < count; i += 10) {
            if (i >= 10) text += ',';
            text += QStringLiteral(R"({"id":"%1","title":"Рукопис %1","kind":"Роман","lastOpenedAt":"2026-%2-%3T10:%4:00Z","wordCount":%5,"subtitle":"Розділ %6"})")
                        .arg(i)
                        .arg(1 + i % 12, 2, 10, QChar('0'))
                        .arg(1 + i % 28, 2, 10, QChar('0'))
                        .arg(i % 60, 2, 10, QChar('0'))
                        .arg(i * 37 % 90000)
                        .arg(i % 40)
                        .toUtf8();
        }
        text += "]}";
        QFile out(folder + "/app" + QString::number(f) + ".json");
        out.open(QIODevice::WriteOnly);
        out.write(text);
    }
    return folder;
}

void BM_ReadTenThousandProjects(benchmark::State& state) {
    QTemporaryDir dir;
    const QString folder = makeIndexes(dir, static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(ostrel::ProjectsRepository::readFolder(folder));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ReadTenThousandProjects)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

long peakKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Time from loading the screen to its first frame with the rows on it.
void BM_ProjectsScreenFirstPaint(benchmark::State& state) {
    using namespace ostrel;
    QTemporaryDir home;
    qputenv("HOME", QFile::encodeName(home.path()));
    auto shared = std::make_shared<SharedStore>(home.path() + "/shared");
    QDir().mkpath(shared->root());
    QTemporaryDir indexes;
    const QString folder = makeIndexes(indexes, static_cast<int>(state.range(0)));
    QDir().rename(folder, shared->root() + "/projects");
    auto prefs = std::make_shared<InMemoryPreferenceStore>();
    for (auto _ : state) {
        auto container = std::make_shared<ProviderContainer>(std::vector<Override>{
            sharedStoreProvider.overrideWithValue(shared),
            themeModeProvider.overrideWith([prefs](Ref&) { return std::make_shared<ThemeModeController>(prefs); }),
            catalogSourceProvider.overrideWithValue(AssetCatalog{}),
        });
        QQuickView view;
        view.engine()->addImportPath(QStringLiteral("qrc:/qt/qml"));
        ProviderScope::attach(view.engine(), container);
        view.resize(1180, 760);
        view.setInitialProperties({});
        view.setSource(QUrl(QStringLiteral("qrc:/qt/qml/Ostrel/ProjectsScreen.qml")));
        view.show();
        bool painted = false;
        QObject::connect(&view, &QQuickWindow::frameSwapped, [&] {
            auto* rows = view.rootObject()->findChild<QObject*>(QStringLiteral("projectList"));
            if (rows && rows->property("count").toInt() > 0) painted = true;
        });
        while (!painted) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    state.counters["peak_KiB"] = static_cast<double>(peakKiB());
}
BENCHMARK(BM_ProjectsScreenFirstPaint)->Arg(100)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QGuiApplication app(argc, argv);
    ostrel::AppTheme::loadFonts();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
