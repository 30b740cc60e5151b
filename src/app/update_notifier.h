#pragma once

#include <memory>

#include <QObject>

#include "core/providers/provider_container.h"
#include "core/updates/update_notices.h"

namespace ostrel {

class PreferenceStore;

// Tells the desktop, through the freedesktop notification service on the
// session bus, when a later load of the catalog finds updates that were not
// pending before: once per new set of versions. Where there is no such service
// nothing is shown and nothing fails. Clicking the notice asks for the Library.
class UpdateNotifier : public QObject {
    Q_OBJECT
public:
    UpdateNotifier(std::shared_ptr<ProviderContainer> container, std::shared_ptr<PreferenceStore> preferences,
                   QObject* parent = nullptr);

signals:
    void openLibraryRequested();

private slots:
    void actionInvoked(uint id, const QString& action);

private:
    void onUpdates(const QList<PendingUpdate>& updates);
    void send(const QString& summary);

    std::shared_ptr<ProviderContainer> container_;
    UpdateNoticeLedger ledger_;
    ProviderSubscription subscription_;
    bool first_ = true;
    uint lastId_ = 0;
};

}  // namespace ostrel
