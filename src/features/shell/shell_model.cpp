#include "shell_model.h"

#include "core/platform/os.h"
#include "core/updates/pending_updates.h"

namespace ostrel {

ShellModel::ShellModel(QObject* parent) : ViewModel(parent), tabs_({"label", "icon", "badge"}) { showTabs(); }

void ShellModel::showTabs() {
    tabs_.setRows({{{"label", QStringLiteral("Каталог")}, {"icon", QStringLiteral("explore")}, {"badge", 0}},
                   {{"label", QStringLiteral("Проєкти")}, {"icon", QStringLiteral("menu_book")}, {"badge", 0}},
                   {{"label", QStringLiteral("Бібліотека")}, {"icon", QStringLiteral("grid_view")}, {"badge", libraryBadge_}},
                   {{"label", QStringLiteral("Налаштування")}, {"icon", QStringLiteral("settings")}, {"badge", 0}}});
}

void ShellModel::setLibraryBadge(int count) {
    if (count == libraryBadge_) return;
    libraryBadge_ = count;
    tabs_.updateRow(static_cast<int>(ShellTab::library), {{"badge", count}});
}

void ShellModel::start() {
    tabSubscription_ = container().listen(
        selectedTabProvider,
        [this](const ShellTab& tab) {
            tab_ = tab;
            emit selectedTabChanged();
        },
        true);
    badgeSubscription_ = container().listen(
        pendingUpdatesCountProvider, [this](const int& count) { setLibraryBadge(count); }, true);
    const OsFamily os = container().read(currentOsProvider);
    osLabel_ = container().read(osDetectorProvider)->label(os);
    switch (os) {
        case OsFamily::macos: osIcon_ = QStringLiteral("laptop_mac"); break;
        case OsFamily::windows: osIcon_ = QStringLiteral("laptop_windows"); break;
        case OsFamily::linux: osIcon_ = QStringLiteral("laptop_chromebook"); break;
        case OsFamily::unknown: osIcon_ = QStringLiteral("help_outline"); break;
    }
    emit osChanged();
}

void ShellModel::select(int tab) {
    if (!started() || tab < 0 || tab > static_cast<int>(ShellTab::settings)) return;
    container().notifier(selectedTabProvider).setState(static_cast<ShellTab>(tab));
}

}  // namespace ostrel
