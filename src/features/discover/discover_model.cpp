#include "discover_model.h"

#include <QFileInfo>

#include "core/catalog/catalog_repository.h"
#include "core/common/log.h"
#include "core/installer/install_controller.h"
#include "core/platform/os.h"
#include "ui/format.h"

namespace ostrel {

DiscoverModel::DiscoverModel(QObject* parent)
    : ViewModel(parent),
      apps_({"appId", "name", "letter", "category", "tagline", "accent", "accentValid", "iconSource", "hasPill",
             "pillText", "pillHighlighted", "versionLine"}),
      upcoming_({"name", "letter", "accent", "accentValid", "tagline", "eta", "hasWaitlist"}) {}

QString DiscoverModel::heroBody() {
    return QStringLiteral("Тихі застосунки для роботи з історіями. Один акаунт, єдине оновлення, спільна філософія.");
}

QString DiscoverModel::appsNoun(int64_t n) {
    return pluralUk(n, QStringLiteral("ЗАСТОСУНОК"), QStringLiteral("ЗАСТОСУНКИ"), QStringLiteral("ЗАСТОСУНКІВ"));
}

QString DiscoverModel::eyebrow(int64_t apps, const QString& osLabel) {
    return QStringLiteral("КАТАЛОГ · %1 %2 · %3").arg(apps).arg(appsNoun(apps), osLabel.toUpper());
}

std::optional<Pill> DiscoverModel::pillFor(const AppEntry& app, OsFamily os, const QString& osLabel,
                                           const std::optional<CardInstallState>& install) {
    if (install && install->idle && install->updateAvailable) return Pill{QStringLiteral("Оновлення"), true};
    if (install && install->idle && install->installed) return Pill{QStringLiteral("✓ Встановлено"), false};
    if (app.releaseFor(os)) return Pill{osLabel, false};
    if (app.hasWeb()) return Pill{QStringLiteral("Web"), false};
    return std::nullopt;
}

void DiscoverModel::start() {
    subscription_ = container().listen(
        catalogProvider,
        [this](const AsyncValue<Catalog>& catalog) {
            const State next = catalog.when([] { return State::Loading; }, [](const Catalog&) { return State::Ready; },
                                            [](const std::exception_ptr&) { return State::Error; });
            if (next == State::Ready) show(*catalog.valueOrNull());
            state_ = next;
            retrying_ = next == State::Error && catalog.isLoading();
            emit changed();
        },
        true);
}

void DiscoverModel::retry() {
    if (started()) container().invalidate(catalogProvider);
}

int DiscoverModel::cardShown(int row) {
    if (row < 0 || row >= shownApps_.size()) return 0;
    const int token = ++nextToken_;
    controllerSubscriptions_.erase(row);
    const AppEntry& app = shownApps_[row];
    if (!app.releaseFor(os_)) return token;
    try {
        controllerSubscriptions_.emplace(
            row, CardWatch{token, container().listen(
                     installControllerProvider(app),
                     [this, row, app, os = os_, osLabel = osLabel_](const InstallState& state) {
                         std::optional<CardInstallState> card = CardInstallState{false, false, false};
                         if (const auto* idle = std::get_if<InstallIdle>(&state))
                             card = CardInstallState{true, idle->installed, idle->updateAvailable};
                         const auto pill = pillFor(app, os, osLabel, card);
                         apps_.updateRow(row, {{"hasPill", pill.has_value()},
                                               {"pillText", pill ? pill->text : QString()},
                                               {"pillHighlighted", pill && pill->highlighted}});
                     },
                     true)});
    } catch (const std::exception& e) {
        logLine(QStringLiteral("[Discover] no install state for %1: %2").arg(app.id, QString::fromUtf8(e.what())));
    }
    return token;
}

void DiscoverModel::cardHidden(int row, int token) {
    const auto it = controllerSubscriptions_.find(row);
    if (it != controllerSubscriptions_.end() && it->second.token == token) controllerSubscriptions_.erase(it);
}

void DiscoverModel::show(const Catalog& catalog) {
    const OsFamily os = container().read(currentOsProvider);
    const QString osLabel = container().read(osDetectorProvider)->label(os);
    heroEyebrow_ = eyebrow(catalog.apps.size(), osLabel);
    heroTitle_ = QStringLiteral("Інструменти від %1.").arg(catalog.publisher.name);
    upcomingHeading_ = QStringLiteral("НЕЗАБАРОМ · %1").arg(catalog.upcoming.size());
    originLine_ = catalogOriginLine(container().read(catalogRepositoryProvider)->lastOrigin());

    // The cards built for the new rows watch the new catalog's controllers.
    shownApps_ = catalog.apps;
    os_ = os;
    osLabel_ = osLabel;
    controllerSubscriptions_.clear();
    QList<QVariantMap> apps;
    for (const AppEntry& app : catalog.apps) {
        const auto release = app.releaseFor(os);
        const auto pill = pillFor(app, os, osLabel, std::nullopt);
        const auto accent = parseHex(app.accentColor);
        apps.append({{"appId", app.id},
                     {"name", app.name},
                     {"letter", firstGrapheme(app.name)},
                     {"category", app.categories.value(0)},
                     {"tagline", app.tagline},
                     {"accent", accent.value_or(QColor())},
                     {"accentValid", accent.has_value()},
                     {"iconSource", appIconSource(app.iconAsset)},
                     {"hasPill", pill.has_value()},
                     {"pillText", pill ? pill->text : QString()},
                     {"pillHighlighted", pill && pill->highlighted},
                     {"versionLine", release ? QStringLiteral("v") + release->version : QStringLiteral("Доступно у вебі")}});
    }
    apps_.setRows(std::move(apps));

    QList<QVariantMap> upcoming;
    // An announced app without a colour of its own gets the catalog's stand-in,
    // a near-black that vanishes on a dark card: it counts as no colour, and
    // the card takes the muted ink.
    const auto standIn = parseHex(UpcomingApp{}.accentColor);
    for (const UpcomingApp& u : catalog.upcoming) {
        auto accent = parseHex(u.accentColor);
        if (accent == standIn) accent.reset();
        upcoming.append({{"name", u.name},
                         {"letter", firstGrapheme(u.name)},
                         {"accent", accent.value_or(QColor())},
                         {"accentValid", accent.has_value()},
                         {"tagline", u.tagline},
                         {"eta", u.etaLabel},
                         {"hasWaitlist", u.waitlistUrl.has_value()}});
    }
    upcoming_.setRows(std::move(upcoming));
}

}  // namespace ostrel
