#include "shell_model.h"

#include <QRegularExpression>

#include "core/auth/session_store.h"
#include "core/platform/os.h"
#include "ui/format.h"

namespace ostrel {

const StateProvider<ShellTab> selectedTabProvider("selectedTabProvider", [](Ref&) { return ShellTab::discover; });

QString ShellModel::initialsOf(const QString& displayName) {
    const QString trimmed = displayName.trimmed();
    if (trimmed.isEmpty()) return QStringLiteral("?");
    static const QRegularExpression space(QStringLiteral("\\s+"));
    const QStringList words = trimmed.split(space);
    if (words.size() == 1) return firstGrapheme(words.first()).toUpper();
    return (firstGrapheme(words.first()) + firstGrapheme(words.last())).toUpper();
}

void ShellModel::start() {
    tabSubscription_ = container().listen(
        selectedTabProvider,
        [this](const ShellTab& tab) {
            tab_ = tab;
            emit selectedTabChanged();
        },
        true);
    sessionSubscription_ = container().listen(
        sessionProvider,
        [this](const AsyncValue<std::optional<UserSession>>& value) {
            const auto* session = value.valueOrNull();
            const bool has = !value.isLoading() && !value.hasError() && session && session->has_value();
            hasProfile_ = has;
            displayName_ = has ? (*session)->profile.displayName : QString();
            email_ = has ? (*session)->profile.email : QString();
            emit profileChanged();
        },
        true);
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
