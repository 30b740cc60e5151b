#include "provider_container.h"

#include <QTimer>

namespace ostrel {

void ElementBase::ensureBuilt() {
    if (!dirty_) return;
    if (building_) throw std::logic_error("circular dependency between providers");
    dirty_ = false;
    building_ = true;
    struct Reset {
        bool& flag;
        ~Reset() { flag = false; }
    } reset{building_};
    Ref ref(container_, *this);
    performBuild(ref);
}

void ElementBase::invalidate(bool refresh) {
    if (disposed_) return;
    auto keepAlive = shared_from_this();
    runDisposers();
    releaseDependencies();
    dirty_ = true;
    beforeRebuild(refresh);
    if (inUse()) {
        ensureBuilt();
        changed(true);
    }
}

void ElementBase::changed(bool rebuilt) {
    auto keepAlive = shared_from_this();
    notifyListeners();
    const auto snapshot = dependents_;
    for (const Dependent& d : snapshot) {
        if (d.futureOnly && !rebuilt) continue;
        const bool stillThere = std::any_of(dependents_.begin(), dependents_.end(),
                                            [&](const Dependent& x) { return x.element == d.element; });
        if (stillThere) d.element->invalidate(false);
    }
}

void ElementBase::addDependency(const std::shared_ptr<ElementBase>& dependency, bool futureOnly) {
    if (dependency.get() == this) throw std::logic_error("a provider cannot watch itself");
    for (auto& d : dependency->dependents_) {
        if (d.element == this) {
            d.futureOnly = d.futureOnly && futureOnly;
            return;
        }
    }
    dependency->dependents_.push_back({this, futureOnly});
    dependencies_.push_back(dependency);
}

void ElementBase::releaseDependencies() {
    auto dependencies = std::exchange(dependencies_, {});
    for (auto& d : dependencies) {
        std::erase_if(d->dependents_, [this](const Dependent& x) { return x.element == this; });
        d->maybeScheduleDispose();
    }
}

void ElementBase::runDisposers() {
    auto disposers = std::exchange(disposers_, {});
    for (auto& fn : disposers) fn();
}

void ElementBase::maybeScheduleDispose() {
    if (!autoDispose_ || disposed_ || disposeScheduled_ || inUse()) return;
    disposeScheduled_ = true;
    std::weak_ptr<ElementBase> weak = weak_from_this();
    QTimer::singleShot(0, container_.context(), [weak] {
        auto element = weak.lock();
        if (!element) return;
        element->disposeScheduled_ = false;
        if (!element->inUse()) element->dispose();
    });
}

void ElementBase::dispose() {
    if (disposed_) return;
    auto keepAlive = shared_from_this();
    disposed_ = true;
    runDisposers();
    releaseDependencies();
    afterDispose();
    if (auto detach = std::exchange(detach_, {})) detach();
}

KeepAliveLink::KeepAliveLink(std::weak_ptr<ElementBase> element) : element_(std::move(element)) {
    if (auto e = element_.lock(); e && !e->isDisposed()) {
        ++e->keepAlive_;
    } else {
        element_.reset();
    }
}

void KeepAliveLink::release() {
    auto element = std::exchange(element_, {}).lock();
    if (!element) return;
    --element->keepAlive_;
    element->maybeScheduleDispose();
}

ProviderContainer::ProviderContainer(std::vector<Override> overrides)
    : overrides_(std::move(overrides)) {}

ProviderContainer::~ProviderContainer() {
    for (auto it = allElements_.rbegin(); it != allElements_.rend(); ++it) {
        if (auto element = it->lock()) element->dispose();
    }
    elements_.clear();
    families_.clear();
}

const Override* ProviderContainer::findOverride(const ProviderBase* provider) const {
    for (const Override& o : overrides_) {
        if (o.target == provider) return &o;
    }
    return nullptr;
}

}  // namespace ostrel
