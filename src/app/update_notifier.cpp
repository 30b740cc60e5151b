#include "update_notifier.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

#include "core/common/background.h"
#include "core/common/log.h"
#include "core/updates/pending_updates.h"

namespace ostrel {

namespace {
const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
}  // namespace

UpdateNotifier::UpdateNotifier(std::shared_ptr<ProviderContainer> container, std::shared_ptr<PreferenceStore> preferences,
                               QObject* parent)
    : QObject(parent), container_(std::move(container)), ledger_(std::move(preferences)) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected()) {
        bus.connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                    SLOT(actionInvoked(uint, QString)));
    }
    subscription_ = container_->listen(
        pendingUpdatesProvider,
        [this](const AsyncValue<QList<PendingUpdate>>& value) {
            if (!value.isLoading() && value.hasValue() && !value.hasError()) onUpdates(*value.valueOrNull());
        },
        true);
}

void UpdateNotifier::onUpdates(const QList<PendingUpdate>& updates) {
    // What is pending at start is on the badge already: only later finds are told.
    const QList<PendingUpdate> fresh = first_ ? QList<PendingUpdate>() : ledger_.unseen(updates);
    first_ = false;
    runInBackground(ledger_.markSeen(updates), QStringLiteral("[Updates] remembering the told updates failed:"));
    if (fresh.isEmpty() || !container_->read(updateNoticesProvider)) return;
    send(UpdateNoticeLedger::summary(fresh));
}

void UpdateNotifier::send(const QString& summary) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return;
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
    call << QStringLiteral("Ostrel") << uint(0) << QStringLiteral("system-software-update") << summary << QString()
         << QStringList{QStringLiteral("default"), QStringLiteral("Відкрити бібліотеку")} << QVariantMap{} << int(-1);
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 3000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        const QDBusPendingReply<uint> reply = *w;
        if (reply.isError()) {
            logLine(QStringLiteral("[Updates] no desktop notification: ") + reply.error().message());
            return;
        }
        lastId_ = reply.value();
    });
}

void UpdateNotifier::actionInvoked(uint id, const QString& action) {
    if (id != 0 && id == lastId_ && action == QLatin1String("default")) emit openLibraryRequested();
}

}  // namespace ostrel
