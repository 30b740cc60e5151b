#pragma once

#include <memory>
#include <set>

#include <QObject>
#include <QString>
#include <qcoro/qcorotask.h>

#include "core/providers/provider_container.h"

namespace ostrel {

// While the setting is on, installs each pending update as it is found, one
// after the other, without starting the app: a running one keeps its file and
// gets the new version at its next start. A version that failed is not tried
// again in this run (the app's page and the Library still offer it), nor is
// one the person rolled back from.
class AutoUpdater : public QObject {
    Q_OBJECT
public:
    explicit AutoUpdater(std::shared_ptr<ProviderContainer> container, QObject* parent = nullptr);

private:
    void consider();
    QCoro::Task<> installAll();

    std::shared_ptr<ProviderContainer> container_;
    ProviderSubscription setting_, pending_;
    std::set<QString> tried_;  // "id version"
    bool running_ = false;
};

}  // namespace ostrel
