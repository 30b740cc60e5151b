#include "cli/context.h"

#include <algorithm>
#include <vector>

#include "cli/terminal.h"
#include "core/catalog/catalog_repository.h"
#include "core/common/control_text.h"
#include "core/common/log.h"
#include "core/launcher/app_launcher.h"
#include "core/storage/preference_store.h"
#include "core/storage/installed_apps_store.h"

namespace ostrel::cli {

std::string utf8(const QString& text) { return text.toStdString(); }

QString shown(const QString& outside) { return stripControls(outside); }

QCoro::Task<> CommandContext::open() {
    std::shared_ptr<PreferenceStore> preferences = co_await SettingsPreferenceStore::open();
    services_ = co_await openHubServices(preferences);
    container_ = std::make_shared<ProviderContainer>(services_.overrides());
}

namespace {
QString padded(const QString& text, int width) { return text.leftJustified(width, QLatin1Char(' ')); }
}  // namespace

QCoro::Task<Catalog> CommandContext::catalog() {
    try {
        co_return co_await container_->future(catalogProvider);
    } catch (const std::exception& e) {
        logLine(QStringLiteral("[Catalog] ") + QString::fromUtf8(e.what()));
        throw Failure(kFailed, QStringLiteral("Каталог порожній або недоступний"));
    }
}

const AppEntry& findApp(const Catalog& catalog, const QString& id) {
    for (const AppEntry& app : catalog.apps)
        if (app.id == id) return app;
    throw Failure(kFailed, QStringLiteral("Застосунку «%1» немає в каталозі.").arg(shown(id)));
}

PlatformRelease releaseHere(const AppEntry& app, OsFamily os) {
    std::optional<PlatformRelease> release = app.releaseFor(os);
    if (!release)
        throw Failure(kFailed, shown(app.name) + QStringLiteral(": десктопна збірка під твою ОС поки недоступна. Можна "
                                                         "відкрити у браузері."));
    return *release;
}

QString table(QList<QStringList> rows) {
    for (QStringList& row : rows)
        for (QString& cell : row) cell = shown(cell);
    std::vector<int> widths;
    for (const QStringList& row : rows)
        for (int i = 0; i < row.size(); ++i) {
            if (static_cast<int>(widths.size()) <= i) widths.push_back(0);
            widths[i] = std::max<int>(widths[i], static_cast<int>(row[i].size()));
        }
    QString text;
    for (const QStringList& row : rows) {
        QString line;
        for (int i = 0; i < row.size(); ++i) line += padded(row[i], widths[i] + 2);
        while (line.endsWith(QLatin1Char(' '))) line.chop(1);
        text += line + QLatin1Char('\n');
    }
    return text;
}

QCoro::Task<QList<PendingUpdate>> pendingUpdates(CommandContext& s, Catalog catalog) {
    co_return co_await findPendingUpdates(std::move(catalog), s.os(), s.container().read(appLauncherProvider),
                                          s.services().installedApps);
}

QCoro::Task<QList<AppOnDisk>> appsHere(CommandContext& s, Catalog catalog) {
    co_return co_await appsOnDisk(std::move(catalog), s.os(), s.container().read(appLauncherProvider),
                                  s.services().installedApps->readAll());
}

void printJson(const Json& document) { out(QString::fromStdString(document.dump(2)) + QLatin1Char('\n')); }

}  // namespace ostrel::cli
