#pragma once

#include <chrono>
#include <memory>

#include <QObject>
#include <QTimer>

namespace ostrel {

class ProviderContainer;

// While the window runs, loads the catalog again every few hours and when the
// network comes back (where Qt can tell), the way the retry button does: the
// screens keep showing the previous catalog until the new one is ready, and
// everything that watches the catalog (pending updates, the badge) follows.
class CatalogRefresher : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kDefaultInterval = std::chrono::hours(3);

    CatalogRefresher(std::weak_ptr<ProviderContainer> container,
                     std::chrono::milliseconds interval = kDefaultInterval, QObject* parent = nullptr);

    // Loads again now, if anything shows the catalog.
    void refreshNow();

    // Loads again when the network comes back. Started apart from the timer:
    // the system's network backend takes a while to load and start-up does not
    // need it.
    void watchReachability();

private:
    std::weak_ptr<ProviderContainer> container_;
    QTimer timer_;
    bool watching_ = false;
};

}  // namespace ostrel
