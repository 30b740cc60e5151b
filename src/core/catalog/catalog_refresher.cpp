/*
 * Reloads the catalog by invalidating catalogProvider, on a repeating timer that starts with the
 * object and on each change from not online to online. It holds the container weakly, so once that
 * is gone a refresh does nothing.
 */
#include "catalog_refresher.h"

#include <QNetworkInformation>

#include "core/catalog/catalog_repository.h"
#include "core/providers/provider_container.h"

namespace ostrel {

CatalogRefresher::CatalogRefresher(std::weak_ptr<ProviderContainer> container, std::chrono::milliseconds interval,
                                   QObject* parent)
    : QObject(parent), container_(std::move(container)) {
    timer_.setInterval(interval);
    connect(&timer_, &QTimer::timeout, this, &CatalogRefresher::refreshNow);
    timer_.start();
}

void CatalogRefresher::refreshNow() {
    // Only a catalog someone shows is loaded again; nothing starts one.
    if (auto container = container_.lock()) container->invalidate(catalogProvider);
}

void CatalogRefresher::watchReachability() {
    if (watching_) return;
    // Set before the backend loads, so a failed attempt is not repeated by a later call.
    watching_ = true;
    if (!QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability)) return;  // no backend here
    QNetworkInformation* info = QNetworkInformation::instance();
    // Shared so that the handler keeps the last state between signals. Any state but Online counts
    // as offline: Unknown to Online refreshes, Online to Online does not.
    auto wasOnline = std::make_shared<bool>(info->reachability() == QNetworkInformation::Reachability::Online);
    connect(info, &QNetworkInformation::reachabilityChanged, this, [this, wasOnline](QNetworkInformation::Reachability r) {
        const bool online = r == QNetworkInformation::Reachability::Online;
        if (online && !*wasOnline) {
            refreshNow();
            timer_.start();  // a fresh interval from now
        }
        *wasOnline = online;
    });
}

}  // namespace ostrel
