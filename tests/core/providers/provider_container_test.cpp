#include <gtest/gtest.h>

#include <qcoro/qcorotimer.h>

#include <QTimer>

#include "core/providers/provider_container.h"
#include "support/test_support.h"

using namespace ostrel;
using namespace std::chrono_literals;

namespace {

int sourceBuilds = 0;
int doubledBuilds = 0;

const StateProvider<int> counterProvider("counterProvider", [](Ref&) { return 1; });
const Provider<int> doubledProvider("doubledProvider", [](Ref& ref) {
    ++doubledBuilds;
    return ref.watch(counterProvider) * 2;
});
const Provider<QString> sourceProvider("sourceProvider", [](Ref&) {
    ++sourceBuilds;
    return QStringLiteral("default");
});
const Provider<int> failingProvider("failingProvider", [](Ref&) -> int {
    throw UnimplementedError("Override failingProvider from main()");
});

class ProviderContainerTest : public ::testing::Test {
protected:
    void SetUp() override { sourceBuilds = doubledBuilds = 0; }
};

TEST_F(ProviderContainerTest, PlainValuesAreLazyAndCached) {
    ProviderContainer c;
    EXPECT_FALSE(c.exists(sourceProvider));
    EXPECT_EQ(sourceBuilds, 0);
    EXPECT_EQ(c.read(sourceProvider), "default");
    EXPECT_EQ(c.read(sourceProvider), "default");
    EXPECT_EQ(sourceBuilds, 1);
    EXPECT_TRUE(c.exists(sourceProvider));
}

TEST_F(ProviderContainerTest, OverridesReplaceTheFactoryPerContainer) {
    ProviderContainer byValue({sourceProvider.overrideWithValue(QStringLiteral("value"))});
    ProviderContainer byFactory({sourceProvider.overrideWith([](Ref&) { return QStringLiteral("factory"); })});
    EXPECT_EQ(byValue.read(sourceProvider), "value");
    EXPECT_EQ(byFactory.read(sourceProvider), "factory");
    EXPECT_EQ(sourceBuilds, 0);
}

TEST_F(ProviderContainerTest, MissingOverrideThrowsItsMessageOnEveryRead) {
    ProviderContainer c;
    for (int i = 0; i < 2; ++i) {
        try {
            c.read(failingProvider);
            FAIL() << "expected a throw";
        } catch (const UnimplementedError& e) {
            EXPECT_STREQ(e.what(), "Override failingProvider from main()");
        }
    }
    ProviderContainer overridden({failingProvider.overrideWithValue(5)});
    EXPECT_EQ(overridden.read(failingProvider), 5);
}

TEST_F(ProviderContainerTest, DependentsRecomputeWhenAWatchedStateChanges) {
    ProviderContainer c;
    std::vector<int> seen;
    auto sub = c.listen(doubledProvider, [&](const int& v) { seen.push_back(v); }, true);
    c.notifier(counterProvider).setState(5);
    c.notifier(counterProvider).setState(5);  // equal state: nothing to tell
    c.notifier(counterProvider).setState(7);
    EXPECT_EQ(seen, (std::vector<int>{2, 10, 14}));
    EXPECT_EQ(doubledBuilds, 3);
}

TEST_F(ProviderContainerTest, UnlistenedDependentsRecomputeOnTheirNextRead) {
    ProviderContainer c;
    EXPECT_EQ(c.read(doubledProvider), 2);
    c.notifier(counterProvider).setState(4);
    EXPECT_EQ(doubledBuilds, 1);
    EXPECT_EQ(c.read(doubledProvider), 8);
    EXPECT_EQ(doubledBuilds, 2);
}

TEST_F(ProviderContainerTest, InvalidateRebuildsAndTellsListeners) {
    ProviderContainer c;
    int calls = 0;
    auto sub = c.listen(sourceProvider, [&](const QString&) { ++calls; });
    c.invalidate(sourceProvider);
    EXPECT_EQ(sourceBuilds, 2);
    EXPECT_EQ(calls, 1);
    sub.close();
    c.invalidate(sourceProvider);
    EXPECT_EQ(calls, 1);
}

TEST_F(ProviderContainerTest, DisposersRunBeforeEachRebuild) {
    int disposed = 0;
    const Provider<int> p("p", [&](Ref& ref) {
        ref.onDispose([&] { ++disposed; });
        return ref.watch(counterProvider);
    });
    {
        ProviderContainer c;
        auto sub = c.listen(p, [](const int&) {});
        c.notifier(counterProvider).setState(2);
        EXPECT_EQ(disposed, 1);
    }
    EXPECT_EQ(disposed, 2);  // the container's end disposes too
}

// --- async values ---------------------------------------------------------

struct Gate {
    int runs = 0;
    bool fail = false;
    QCoro::Task<int> run() {
        const int run = ++runs;
        QTimer timer;
        timer.setSingleShot(true);
        timer.start(5ms);
        co_await timer;
        if (fail) throw std::runtime_error("offline");
        co_return run * 10;
    }
};

TEST_F(ProviderContainerTest, FutureBranchesAndRefreshKeepsThePreviousOutcome) {
    Gate gate;
    const FutureProvider<int> future("future", [&](Ref&) { return gate.run(); });
    ProviderContainer c;
    std::vector<std::string> branches;
    auto branchOf = [](const AsyncValue<int>& v) {
        return v.when([] { return std::string("loading"); },
                      [](int d) { return "data " + std::to_string(d); },
                      [](std::exception_ptr e) { return "error " + errorText(e).toStdString(); });
    };
    auto sub = c.listen(future, [&](const AsyncValue<int>& v) { branches.push_back(branchOf(v)); }, true);
    ASSERT_TRUE(test::runUntil([&] { return c.read(future).hasValue(); }));

    gate.fail = true;
    c.invalidate(future);
    EXPECT_TRUE(c.read(future).isRefreshing());
    EXPECT_EQ(*c.read(future).valueOrNull(), 10);  // still the old value while refreshing
    ASSERT_TRUE(test::runUntil([&] { return !c.read(future).isLoading(); }));

    gate.fail = false;
    c.invalidate(future);
    ASSERT_TRUE(test::runUntil([&] { return !c.read(future).isLoading(); }));
    EXPECT_EQ(branches, (std::vector<std::string>{"loading", "data 10", "data 10", "error offline",
                                                  "error offline", "data 30"}));
    EXPECT_EQ(c.read(future).maybeWhen([](int v) { return v; }, [] { return -1; }), 30);
}

TEST_F(ProviderContainerTest, FutureCanBeAwaitedByAnotherProvider) {
    Gate gate;
    const FutureProvider<int> base("base", [&](Ref&) { return gate.run(); });
    int derivedRuns = 0;
    const FutureProvider<int> derived("derived", [&](Ref& ref) -> QCoro::Task<int> {
        ++derivedRuns;
        auto pending = ref.future(base);
        const int v = co_await std::move(pending);
        co_return v + 1;
    });
    ProviderContainer c;
    auto sub = c.listen(derived, [](const AsyncValue<int>&) {});
    ASSERT_TRUE(test::runUntil([&] { return c.read(derived).hasValue(); }));
    EXPECT_EQ(*c.read(derived).valueOrNull(), 11);
    EXPECT_EQ(derivedRuns, 1);  // the base completing is not a new future

    c.invalidate(base);  // a new future: the dependent runs again
    ASSERT_TRUE(test::runUntil([&] { return c.read(derived).hasValue() && !c.read(derived).isLoading() &&
                                            *c.read(derived).valueOrNull() == 21; }));
    EXPECT_EQ(derivedRuns, 2);

    gate.fail = true;
    c.invalidate(base);
    EXPECT_THROW(test::await(c.future(base)), std::runtime_error);
}

TEST_F(ProviderContainerTest, StreamProviderFollowsEventsAndErrors) {
    StreamController<int> source;
    const StreamProvider<int> stream("stream", [&](Ref&) { return source.stream(); });
    ProviderContainer c;
    auto sub = c.listen(stream, [](const AsyncValue<int>&) {});
    EXPECT_TRUE(c.read(stream).isLoading());
    EXPECT_TRUE(source.hasListener());
    source.add(1);
    source.add(2);
    EXPECT_EQ(*c.read(stream).valueOrNull(), 2);
    source.addError(std::make_exception_ptr(std::runtime_error("watch failed")));
    const auto v = c.read(stream);
    EXPECT_TRUE(v.hasError());
    EXPECT_EQ(v.when([] { return 0; }, [](int) { return 1; }, [](auto) { return 2; }), 2);
    sub.close();
    c.invalidate(stream);
    EXPECT_FALSE(source.hasListener());  // rebuilt lazily: nothing listens now
}

// --- notifiers and families ----------------------------------------------

class Counter : public StateNotifier<int> {
public:
    explicit Counter(QString key, int* disposals) : StateNotifier(0), key(std::move(key)), disposals_(disposals) {}
    void increment() { setState(state() + 1); }
    QString key;

protected:
    void onDispose() override { ++*disposals_; }

private:
    int* disposals_;
};

struct Key {
    QString id;
    int version;
    bool operator==(const Key&) const = default;
};

}  // namespace

template <>
struct std::hash<Key> {
    size_t operator()(const Key& k) const noexcept { return qHash(k.id) ^ std::hash<int>{}(k.version); }
};

namespace {

TEST_F(ProviderContainerTest, FamilyMembersAreKeyedByValueAndDisposedWhenUnwatched) {
    int created = 0, disposals = 0;
    const StateNotifierFamily<Counter, Key> family("counterFamily", [&](Ref&, const Key& k) {
        ++created;
        return std::make_shared<Counter>(k.id, &disposals);
    });
    ProviderContainer c;
    std::vector<int> seen;
    auto a = c.listen(family(Key{QStringLiteral("tamrin"), 1}), [&](const int& v) { seen.push_back(v); });
    auto b = c.listen(family(Key{QStringLiteral("tamrin"), 1}), [](const int&) {});  // an equal key
    EXPECT_EQ(created, 1);
    c.notifier(family(Key{QStringLiteral("tamrin"), 1})).increment();
    EXPECT_EQ(seen, std::vector<int>{1});
    EXPECT_EQ(c.read(family(Key{QStringLiteral("halvo"), 1})), 0);
    EXPECT_EQ(created, 2);

    a.close();
    test::runFor(20ms);
    EXPECT_TRUE(c.exists(family(Key{QStringLiteral("tamrin"), 1})));  // b still listens
    EXPECT_FALSE(c.exists(family(Key{QStringLiteral("halvo"), 1})));  // read once, then discarded
    b.close();
    test::runFor(20ms);
    EXPECT_FALSE(c.exists(family(Key{QStringLiteral("tamrin"), 1})));
    EXPECT_EQ(disposals, 2);
    EXPECT_EQ(c.read(family(Key{QStringLiteral("tamrin"), 1})), 0);  // fresh state
    EXPECT_EQ(created, 3);
}

TEST_F(ProviderContainerTest, FamilyMemberSurvivesAListenerSwapWithinOneTurn) {
    int created = 0, disposals = 0;
    const StateNotifierFamily<Counter, Key> family("swapFamily", [&](Ref&, const Key& k) {
        ++created;
        return std::make_shared<Counter>(k.id, &disposals);
    });
    ProviderContainer c;
    auto sub = c.listen(family(Key{QStringLiteral("a"), 1}), [](const int&) {});
    c.notifier(family(Key{QStringLiteral("a"), 1})).increment();
    sub = c.listen(family(Key{QStringLiteral("a"), 1}), [](const int&) {});
    test::runFor(20ms);
    EXPECT_EQ(c.read(family(Key{QStringLiteral("a"), 1})), 1);
    EXPECT_EQ(created, 1);
    EXPECT_EQ(disposals, 0);
}

}  // namespace
