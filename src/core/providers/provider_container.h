#pragma once

// The provider container: named, app-wide definitions of values that are
// computed on first use, cached, and recomputed when something they watch
// changes or when they are invalidated.
//
// Kinds:
//   Provider<T>                      plain value (services, derived values)
//   FutureProvider<T>                AsyncValue<T> of a QCoro::Task<T>, also awaitable
//   StreamProvider<T>                AsyncValue<T> of the latest event of a Stream<T>
//   StateProvider<T>                 a value with a settable StateController<T>
//   StateNotifierProvider<N>         N::State, owned by a StateNotifier N
//   StateNotifierFamily<N, K>        auto-disposed StateNotifierProvider per key (value equality)
//
// Use:
//   const Provider<int> answerProvider("answerProvider", [](Ref&) { return 42; });
//   ProviderContainer c({answerProvider.overrideWithValue(7)});
//   c.read(answerProvider);                          // once, no subscription
//   auto sub = c.listen(answerProvider, cb, true);   // RAII: unsubscribes on destruction
//   c.invalidate(answerProvider);                    // recomputed; listeners told
// Inside a factory, ref.watch(p) records a dependency: the factory runs again
// when p changes. ref.future(p) awaits a future provider. ref.onDispose(f)
// runs f before the value is recomputed or dropped.
//
// Everything runs on one thread (the UI event loop). A family member is
// discarded, on the next turn of the event loop, once nothing listens to it
// and nothing watches it.

#include <concepts>
#include <coroutine>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <QObject>
#include <QPointer>
#include <qcoro/qcorotask.h>

#include "async_value.h"
#include "stream.h"

namespace ostrel {

class ProviderContainer;
class Ref;
template <class T>
class FutureProvider;

// Thrown by providers whose default factory has no meaning (start-up overrides them).
class UnimplementedError : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

// ---------------------------------------------------------------------------
// State notifiers

template <class S>
class StateNotifier {
public:
    using State = S;

    explicit StateNotifier(S initial) : state_(std::move(initial)) {}
    virtual ~StateNotifier() = default;
    StateNotifier(const StateNotifier&) = delete;
    StateNotifier& operator=(const StateNotifier&) = delete;

    const S& state() const { return state_; }
    bool mounted() const { return mounted_; }

    int addListener(std::function<void(const S&)> listener) {
        listeners_.emplace_back(++nextId_, std::move(listener));
        return nextId_;
    }
    void removeListener(int id) {
        std::erase_if(listeners_, [id](const auto& l) { return l.first == id; });
    }
    // Called by the container when the notifier's provider is discarded.
    void dispose() {
        if (!mounted_) return;
        mounted_ = false;
        listeners_.clear();
        onDispose();
    }

protected:
    // Replaces the state and tells the listeners, unless it is equal to the
    // current one. Ignored once disposed (a task may outlive its provider).
    void setState(S next) {
        if (!mounted_) return;
        if constexpr (std::equality_comparable<S>) {
            if (next == state_) return;
        }
        state_ = std::move(next);
        const auto snapshot = listeners_;
        for (const auto& [id, fn] : snapshot) {
            if (!mounted_) return;
            if (std::any_of(listeners_.begin(), listeners_.end(),
                            [id = id](const auto& l) { return l.first == id; }))
                fn(state_);
        }
    }
    virtual void onDispose() {}

private:
    S state_;
    bool mounted_ = true;
    int nextId_ = 0;
    std::vector<std::pair<int, std::function<void(const S&)>>> listeners_;
};

// The notifier of a StateProvider: a value anyone may set.
template <class T>
class StateController : public StateNotifier<T> {
public:
    using StateNotifier<T>::StateNotifier;
    using StateNotifier<T>::setState;
};

// ---------------------------------------------------------------------------
// Elements: a provider's cached value inside one container.

class ElementBase : public std::enable_shared_from_this<ElementBase> {
public:
    ElementBase(ProviderContainer& container, bool autoDispose)
        : container_(container), autoDispose_(autoDispose) {}
    virtual ~ElementBase() = default;
    ElementBase(const ElementBase&) = delete;
    ElementBase& operator=(const ElementBase&) = delete;

    // Builds the value if there is none.
    void ensureBuilt();
    // Drops the value. A refresh keeps the previous outcome of async values.
    // Listened (or watched) elements are built again at once and tell their
    // listeners; others are built on their next read.
    void invalidate(bool refresh);

    bool isDisposed() const { return disposed_; }
    bool inUse() const { return listenerCount() > 0 || !dependents_.empty() || keepAlive_ > 0; }

protected:
    friend class ProviderContainer;
    friend class Ref;
    friend class KeepAliveLink;

    virtual void performBuild(Ref& ref) = 0;
    virtual int listenerCount() const = 0;
    // Invalidation is about to rebuild; async elements remember the outcome.
    virtual void beforeRebuild(bool /*refresh*/) {}
    virtual void afterDispose() {}

    // Tells listeners and dependents that the value changed (not while building).
    // Dependents that only await a future provider care only about rebuilds.
    void changed(bool rebuilt = false);
    virtual void notifyListeners() = 0;
    bool building() const { return building_; }
    void maybeScheduleDispose();

    ProviderContainer& container_;

private:
    void addDependency(const std::shared_ptr<ElementBase>& dependency, bool futureOnly);
    void releaseDependencies();
    void runDisposers();
    void dispose();

    bool autoDispose_;
    int keepAlive_ = 0;
    bool dirty_ = true;
    bool building_ = false;
    bool disposed_ = false;
    bool disposeScheduled_ = false;
    std::vector<std::shared_ptr<ElementBase>> dependencies_;
    struct Dependent {
        ElementBase* element;
        bool futureOnly;
    };
    std::vector<Dependent> dependents_;
    std::vector<std::function<void()>> disposers_;
    std::function<void()> detach_;
};

// Keeps a listener attached to an element; detaches on destruction.
class ProviderSubscription {
public:
    ProviderSubscription() = default;
    ProviderSubscription(std::weak_ptr<ElementBase> element, std::function<void()> remove)
        : element_(std::move(element)), remove_(std::move(remove)) {}
    ProviderSubscription(ProviderSubscription&& o) noexcept
        : element_(std::move(o.element_)), remove_(std::exchange(o.remove_, {})) {}
    ProviderSubscription& operator=(ProviderSubscription&& o) noexcept {
        if (this != &o) {
            close();
            element_ = std::move(o.element_);
            remove_ = std::exchange(o.remove_, {});
        }
        return *this;
    }
    ~ProviderSubscription() { close(); }

    void close() {
        auto remove = std::exchange(remove_, {});
        if (remove && !element_.expired()) remove();
    }

private:
    std::weak_ptr<ElementBase> element_;
    std::function<void()> remove_;
};

// Keeps an auto-disposed element alive while held, even when nothing listens
// (a job its value started and that must stay visible until it ends).
class KeepAliveLink {
public:
    KeepAliveLink() = default;
    explicit KeepAliveLink(std::weak_ptr<ElementBase> element);
    KeepAliveLink(KeepAliveLink&& o) noexcept : element_(std::exchange(o.element_, {})) {}
    KeepAliveLink& operator=(KeepAliveLink&& o) noexcept {
        if (this != &o) {
            release();
            element_ = std::exchange(o.element_, {});
        }
        return *this;
    }
    ~KeepAliveLink() { release(); }
    void release();

private:
    std::weak_ptr<ElementBase> element_;
};

// Hands out keep-alive links for one element; may outlive the build that made it.
class KeepAlive {
public:
    KeepAlive() = default;
    explicit KeepAlive(std::weak_ptr<ElementBase> element) : element_(std::move(element)) {}
    [[nodiscard]] KeepAliveLink acquire() const { return KeepAliveLink(element_); }

private:
    std::weak_ptr<ElementBase> element_;
};

template <class V>
class ValueElement : public ElementBase {
public:
    using ElementBase::ElementBase;

    const V& value() {
        ensureBuilt();
        if (error_) std::rethrow_exception(error_);
        return *value_;
    }

    ProviderSubscription listen(std::function<void(const V&)> listener) {
        const int id = ++nextListenerId_;
        listeners_.emplace_back(id, std::move(listener));
        std::weak_ptr<ElementBase> weak = weak_from_this();
        return ProviderSubscription(weak, [this, id] {
            std::erase_if(listeners_, [id](const auto& l) { return l.first == id; });
            maybeScheduleDispose();
        });
    }

protected:
    // Stores the value; tells listeners unless this happens during the build.
    void setValue(V v) {
        value_ = std::move(v);
        error_ = nullptr;
        if (!building()) changed();
    }
    void setBuildError(std::exception_ptr e) {
        value_.reset();
        error_ = std::move(e);
    }
    int listenerCount() const override { return static_cast<int>(listeners_.size()); }
    void notifyListeners() override {
        if (!value_) return;
        const auto snapshot = listeners_;
        for (const auto& [id, fn] : snapshot) {
            const bool present = std::any_of(listeners_.begin(), listeners_.end(),
                                             [id = id](const auto& l) { return l.first == id; });
            if (present && value_) fn(*value_);
        }
    }

    std::optional<V> value_;
    std::exception_ptr error_;

private:
    int nextListenerId_ = 0;
    std::vector<std::pair<int, std::function<void(const V&)>>> listeners_;
};

// ---------------------------------------------------------------------------
// Ref: what a factory receives.

class Ref {
public:
    Ref(ProviderContainer& container, ElementBase& self) : container_(container), self_(self) {}

    template <class P>
    auto watch(const P& provider) -> typename P::Value;
    template <class P>
    auto read(const P& provider) -> typename P::Value;
    template <class T>
    QCoro::Task<T> future(const FutureProvider<T>& provider);
    void onDispose(std::function<void()> fn) { self_.disposers_.push_back(std::move(fn)); }
    // Lets the value keep its own element from being disposed while it works.
    KeepAlive keepAlive() { return KeepAlive(self_.weak_from_this()); }
    ProviderContainer& container() { return container_; }

private:
    ProviderContainer& container_;
    ElementBase& self_;
};

// ---------------------------------------------------------------------------
// Provider definitions

class ProviderBase {
public:
    explicit ProviderBase(const char* name) : name_(name) {}
    ProviderBase(const ProviderBase&) = delete;
    ProviderBase& operator=(const ProviderBase&) = delete;
    const char* name() const { return name_; }

private:
    const char* name_;
};

// A replacement for a provider's factory, given to the root container.
struct Override {
    const ProviderBase* target;
    std::shared_ptr<void> factory;  // the provider's Factory type
};

template <class T>
class PlainElement final : public ValueElement<T> {
public:
    using Factory = std::function<T(Ref&)>;
    PlainElement(ProviderContainer& c, Factory f, bool autoDispose)
        : ValueElement<T>(c, autoDispose), factory_(std::move(f)) {}

protected:
    void performBuild(Ref& ref) override {
        try {
            this->setValue(factory_(ref));
        } catch (...) {
            this->setBuildError(std::current_exception());
        }
    }

private:
    Factory factory_;
};

// A provider kind whose element is built from a factory (or its override).
template <class ElementT, class ValueT>
class FactoryProvider : public ProviderBase {
public:
    using Value = ValueT;
    using Element = ElementT;
    using Factory = typename ElementT::Factory;

    FactoryProvider(const char* name, Factory factory, bool autoDispose = false)
        : ProviderBase(name), factory_(std::move(factory)), autoDispose_(autoDispose) {}

    Override overrideWith(Factory factory) const {
        return {this, std::make_shared<Factory>(std::move(factory))};
    }
    std::shared_ptr<ElementBase> createElement(ProviderContainer& c, const Override* o) const {
        const Factory& f = o ? *std::static_pointer_cast<Factory>(o->factory) : factory_;
        return std::make_shared<Element>(c, f, autoDispose_);
    }

private:
    Factory factory_;
    bool autoDispose_;
};

template <class T>
class Provider : public FactoryProvider<PlainElement<T>, T> {
public:
    using FactoryProvider<PlainElement<T>, T>::FactoryProvider;
    Override overrideWithValue(T value) const {
        return this->overrideWith([value = std::move(value)](Ref&) { return value; });
    }
};

template <class T>
class FutureElement final : public ValueElement<AsyncValue<T>> {
public:
    using Factory = std::function<QCoro::Task<T>(Ref&)>;
    FutureElement(ProviderContainer& c, Factory f, bool autoDispose)
        : ValueElement<AsyncValue<T>>(c, autoDispose), factory_(std::move(f)) {}

    // Resumes after the next outcome of this element.
    auto nextOutcome() {
        struct Awaiter {
            FutureElement* self;
            bool await_ready() const noexcept { return false; }
            void await_suspend(std::coroutine_handle<> h) { self->waiters_.push_back(h); }
            void await_resume() const noexcept {}
        };
        return Awaiter{this};
    }
    const AsyncValue<T>& current() {
        this->ensureBuilt();
        return *this->value_;
    }

protected:
    void beforeRebuild(bool refresh) override { keepPrevious_ = refresh; }

    void performBuild(Ref& ref) override {
        const uint64_t generation = ++generation_;
        if (keepPrevious_ && this->value_) {
            this->setValue(this->value_->asRefreshing());
        } else {
            this->setValue(AsyncValue<T>::loading());
        }
        keepPrevious_ = false;
        try {
            drive(std::static_pointer_cast<FutureElement>(this->shared_from_this()), generation,
                  factory_(ref));
        } catch (...) {
            finish(generation, std::nullopt, std::current_exception());
        }
    }

    void afterDispose() override {
        if (this->value_ && this->value_->isLoading()) {
            this->value_ = AsyncValue<T>::error(
                std::make_exception_ptr(std::logic_error("provider disposed while loading")));
        }
        resumeWaiters();
    }

private:
    static QCoro::Task<> drive(std::weak_ptr<FutureElement> weak, uint64_t generation,
                               QCoro::Task<T> task) {
        std::optional<T> value;
        std::exception_ptr error;
        try {
            value.emplace(co_await std::move(task));
        } catch (...) {
            error = std::current_exception();
        }
        if (auto self = weak.lock()) self->finish(generation, std::move(value), error);
    }

    void finish(uint64_t generation, std::optional<T> value, std::exception_ptr error) {
        if (generation != generation_ || this->isDisposed()) return;
        auto keepAlive = this->shared_from_this();
        if (error) {
            this->setValue(this->value_ ? this->value_->withError(error)
                                        : AsyncValue<T>::error(error));
        } else {
            this->setValue(AsyncValue<T>::data(std::move(*value)));
        }
        resumeWaiters();
    }

    void resumeWaiters() {
        auto waiters = std::exchange(waiters_, {});
        for (auto h : waiters) h.resume();
    }

    Factory factory_;
    uint64_t generation_ = 0;
    bool keepPrevious_ = false;
    std::vector<std::coroutine_handle<>> waiters_;
};

template <class T>
class FutureProvider : public FactoryProvider<FutureElement<T>, AsyncValue<T>> {
public:
    using FactoryProvider<FutureElement<T>, AsyncValue<T>>::FactoryProvider;
};

template <class T>
class StreamElement final : public ValueElement<AsyncValue<T>> {
public:
    using Factory = std::function<Stream<T>(Ref&)>;
    StreamElement(ProviderContainer& c, Factory f, bool autoDispose)
        : ValueElement<AsyncValue<T>>(c, autoDispose), factory_(std::move(f)) {}

protected:
    void beforeRebuild(bool refresh) override { keepPrevious_ = refresh; }

    void performBuild(Ref& ref) override {
        if (keepPrevious_ && this->value_) {
            this->setValue(this->value_->asRefreshing());
        } else {
            this->setValue(AsyncValue<T>::loading());
        }
        keepPrevious_ = false;
        try {
            Stream<T> stream = factory_(ref);
            auto subscription = std::make_shared<StreamSubscription>();
            ref.onDispose([subscription] { subscription->cancel(); });
            *subscription = stream.listen(StreamObserver<T>{
                [this](const T& v) { this->setValue(AsyncValue<T>::data(v)); },
                [this](std::exception_ptr e) {
                    this->setValue(this->value_ ? this->value_->withError(e)
                                                : AsyncValue<T>::error(e));
                },
                {}});
        } catch (...) {
            this->setValue(AsyncValue<T>::error(std::current_exception()));
        }
    }

private:
    Factory factory_;
    bool keepPrevious_ = false;
};

template <class T>
class StreamProvider : public FactoryProvider<StreamElement<T>, AsyncValue<T>> {
public:
    using FactoryProvider<StreamElement<T>, AsyncValue<T>>::FactoryProvider;
};

template <class N>
class NotifierElement final : public ValueElement<typename N::State> {
public:
    using Factory = std::function<std::shared_ptr<N>(Ref&)>;
    NotifierElement(ProviderContainer& c, Factory f, bool autoDispose)
        : ValueElement<typename N::State>(c, autoDispose), factory_(std::move(f)) {}

    N& notifier() {
        this->ensureBuilt();
        if (this->error_) std::rethrow_exception(this->error_);
        return *notifier_;
    }

protected:
    void performBuild(Ref& ref) override {
        try {
            std::shared_ptr<N> notifier = factory_(ref);
            const int id = notifier->addListener(
                [this](const typename N::State& s) { this->setValue(s); });
            ref.onDispose([notifier, id] {
                notifier->removeListener(id);
                notifier->dispose();
            });
            notifier_ = std::move(notifier);
            this->setValue(notifier_->state());
        } catch (...) {
            this->setBuildError(std::current_exception());
        }
    }

private:
    Factory factory_;
    std::shared_ptr<N> notifier_;
};

template <class N>
class StateNotifierProvider : public FactoryProvider<NotifierElement<N>, typename N::State> {
public:
    using FactoryProvider<NotifierElement<N>, typename N::State>::FactoryProvider;
};

template <class T>
class StateProvider : public StateNotifierProvider<StateController<T>> {
public:
    StateProvider(const char* name, std::function<T(Ref&)> initial)
        : StateNotifierProvider<StateController<T>>(
              name, [initial = std::move(initial)](Ref& ref) {
                  return std::make_shared<StateController<T>>(initial(ref));
              }) {}
};

template <class N, class K>
class StateNotifierFamily;

// One key of a family; used wherever a provider is.
template <class N, class K>
struct FamilyMember {
    using Value = typename N::State;
    using Element = NotifierElement<N>;
    const StateNotifierFamily<N, K>* family;
    K key;
};

// Auto-dispose state-notifier providers keyed by value (K needs == and std::hash).
template <class N, class K>
class StateNotifierFamily : public ProviderBase {
public:
    using Factory = std::function<std::shared_ptr<N>(Ref&, const K&)>;

    StateNotifierFamily(const char* name, Factory factory)
        : ProviderBase(name), factory_(std::move(factory)) {}

    FamilyMember<N, K> operator()(K key) const { return {this, std::move(key)}; }
    const Factory& factory() const { return factory_; }

private:
    Factory factory_;
};

// ---------------------------------------------------------------------------

class ProviderContainer {
public:
    explicit ProviderContainer(std::vector<Override> overrides = {});
    ~ProviderContainer();
    ProviderContainer(const ProviderContainer&) = delete;
    ProviderContainer& operator=(const ProviderContainer&) = delete;

    // The value now, without subscribing. Plain and notifier providers rethrow
    // their factory's error.
    template <class P>
    typename P::Value read(const P& provider) {
        auto element = elementFor(provider);
        auto result = element->value();
        element->maybeScheduleDispose();
        return result;
    }

    // Calls listener on every change (and at once with fireImmediately).
    template <class P>
    [[nodiscard]] ProviderSubscription listen(
        const P& provider, std::function<void(const typename P::Value&)> listener,
        bool fireImmediately = false) {
        auto element = elementFor(provider);
        if (fireImmediately) listener(element->value());
        return element->listen(std::move(listener));
    }

    // The notifier (or state controller) behind a notifier provider.
    template <class P>
    auto& notifier(const P& provider) {
        return elementFor(provider)->notifier();
    }

    // Awaits the outcome of a future provider: its value, or its error thrown.
    template <class T>
    QCoro::Task<T> future(const FutureProvider<T>& provider) {
        return awaitFuture(elementFor(provider));
    }

    template <class P>
    void invalidate(const P& provider) {
        if (auto element = existing(provider)) element->invalidate(true);
    }

    // Whether the provider currently has a cached element (for tests and diagnostics).
    template <class P>
    bool exists(const P& provider) const {
        return existing(provider) != nullptr;
    }

    // Used by the elements to defer disposal to the event loop.
    QObject* context() { return &context_; }

private:
    friend class ElementBase;
    friend class Ref;

    template <class P>
    std::shared_ptr<typename P::Element> elementFor(const P& provider) {
        auto& slot = elements_[static_cast<const ProviderBase*>(&provider)];
        if (!slot) {
            slot = provider.createElement(*this, findOverride(&provider));
            const ProviderBase* key = &provider;
            slot->detach_ = [this, key] { elements_.erase(key); };
            allElements_.push_back(slot);
        }
        auto element = std::static_pointer_cast<typename P::Element>(slot);
        element->ensureBuilt();
        return element;
    }

    template <class N, class K>
    std::shared_ptr<NotifierElement<N>> elementFor(const FamilyMember<N, K>& member) {
        auto table = familyTable<N, K>(member.family);
        auto& slot = (*table)[member.key];
        if (!slot) {
            const auto& factory = member.family->factory();
            K key = member.key;
            slot = std::make_shared<NotifierElement<N>>(
                *this, [factory, key](Ref& ref) { return factory(ref, key); }, true);
            std::weak_ptr<std::unordered_map<K, std::shared_ptr<ElementBase>>> weakTable = table;
            slot->detach_ = [weakTable, key] {
                if (auto t = weakTable.lock()) t->erase(key);
            };
            std::erase_if(allElements_, [](const auto& w) { return w.expired(); });
            allElements_.push_back(slot);
        }
        auto element = std::static_pointer_cast<NotifierElement<N>>(slot);
        element->ensureBuilt();
        return element;
    }

    template <class P>
    ElementBase* existing(const P& provider) const {
        const auto it = elements_.find(static_cast<const ProviderBase*>(&provider));
        return it == elements_.end() ? nullptr : it->second.get();
    }
    template <class N, class K>
    ElementBase* existing(const FamilyMember<N, K>& member) const {
        const auto it = families_.find(member.family);
        if (it == families_.end()) return nullptr;
        const auto& table =
            *std::static_pointer_cast<std::unordered_map<K, std::shared_ptr<ElementBase>>>(
                it->second);
        const auto found = table.find(member.key);
        return found == table.end() ? nullptr : found->second.get();
    }

    template <class N, class K>
    std::shared_ptr<std::unordered_map<K, std::shared_ptr<ElementBase>>> familyTable(
        const void* family) {
        using Table = std::unordered_map<K, std::shared_ptr<ElementBase>>;
        auto& slot = families_[family];
        if (!slot) slot = std::make_shared<Table>();
        return std::static_pointer_cast<Table>(slot);
    }

    template <class T>
    static QCoro::Task<T> awaitFuture(std::shared_ptr<FutureElement<T>> element) {
        while (element->current().isLoading()) co_await element->nextOutcome();
        co_return element->current().requireValue();
    }

    const Override* findOverride(const ProviderBase* provider) const;

    std::vector<Override> overrides_;
    std::unordered_map<const ProviderBase*, std::shared_ptr<ElementBase>> elements_;
    std::unordered_map<const void*, std::shared_ptr<void>> families_;
    std::vector<std::weak_ptr<ElementBase>> allElements_;
    QObject context_;
};

// ---------------------------------------------------------------------------

template <class P>
auto Ref::watch(const P& provider) -> typename P::Value {
    auto element = container_.elementFor(provider);
    self_.addDependency(element, false);
    return element->value();
}

template <class P>
auto Ref::read(const P& provider) -> typename P::Value {
    return container_.read(provider);
}

template <class T>
QCoro::Task<T> Ref::future(const FutureProvider<T>& provider) {
    auto element = container_.elementFor(provider);
    self_.addDependency(element, true);
    return ProviderContainer::awaitFuture(element);
}

}  // namespace ostrel
