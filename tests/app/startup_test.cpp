#include <gtest/gtest.h>

#include <unistd.h>

#include <vector>

#include <QCoreApplication>
#include <QFileInfo>
#include <QFileOpenEvent>
#include <QGuiApplication>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrlQuery>
#include <QQuickItem>
#include <QQmlEngine>
#include <QQuickView>

#include "app/app_main.h"
#include "core/common/log.h"
#include "core/storage/installed_apps_store.h"
#include "core/storage/preference_store.h"
#include "core/storage/shared_store.h"
#include "core/theme/theme_mode.h"
#include "host/qt_services.h"
#include "support/http_server.h"
#include "support/test_support.h"
#include "ui/provider_scope.h"

using namespace ostrel;
using namespace std::chrono_literals;

namespace {

TEST(Startup, FirstRunOpensTheWindowAndShowsSignIn) {
    test::TempHome home;
    ServiceRegistry registry;
    QTemporaryDir runtime;
    auto links = std::make_shared<host::LocalDeepLinkSource>(runtime.filePath("ostrel-centre"), std::nullopt);
    auto native = host::registerNativeServices(registry, links);
    native->openPreferences = []() -> QCoro::Task<std::shared_ptr<PreferenceStore>> {
        co_return std::make_shared<InMemoryPreferenceStore>();
    };
    registerAppSideServices(registry);
    EXPECT_EQ(registry.keys(), (QStringList{"deep_link_source", "application_information", "screen_information",
                                            "preference_store", "url_opener", "window_manager",
                                            "application_support_folder", "preference_store", "url_opener"}));

    auto container = test::await(appMain(native));
    auto& view = static_cast<host::QuickWindowManager&>(*native->windowManager).view();
    EXPECT_EQ(view.title(), "Ostrel");
    EXPECT_EQ(view.minimumSize(), QSize(880, 620));
    EXPECT_EQ(view.size(), QSize(1180, 760));
    EXPECT_TRUE(QFileInfo(home.sharedRoot()).isDir());
    EXPECT_EQ(ProviderScope::of(view.engine()), container);
    EXPECT_EQ(container->read(themeModeProvider), ThemeMode::system);
    // Texts measure the application's font before their own: a bundled
    // face, not a system font opened for that alone.
    EXPECT_EQ(QGuiApplication::font().family(), "Inter");
    EXPECT_EQ(QGuiApplication::font().pixelSize(), 14);
    EXPECT_EQ(container->read(sharedStoreProvider)->root(), home.sharedRoot());
    EXPECT_TRUE(container->read(installedAppsStoreProvider)->readAll().isEmpty());
    ASSERT_TRUE(test::runUntil([&] { return view.rootObject() && view.rootObject()->findChild<QObject*>("signInScreen"); }));
    EXPECT_TRUE(view.isVisible());
}

// What the first real frame does not need (the network watch) waits while
// the window shows only its splash.
TEST(Startup, WorkAfterTheFirstFrameWaitsUntilTheWindowHasOpened) {
    host::QuickWindowManager window;
    WindowOptions options;
    options.size = options.minimumSize = QSize(200, 100);
    test::await(window.waitUntilReadyToShow(options, []() -> QCoro::Task<> { co_return; }));
    QTemporaryDir dir;
    test::writeFile(dir.filePath("Root.qml"), "import QtQuick\nRectangle { property bool opened: false; width: 200; height: 100 }\n");
    window.view().setSource(QUrl::fromLocalFile(dir.filePath("Root.qml")));
    ASSERT_TRUE(window.view().rootObject());
    int frames = 0, ran = 0;
    QObject::connect(&window.view(), &QQuickWindow::frameSwapped, &window.view(), [&frames] { ++frames; });
    window.afterFirstFrame([&ran] { ++ran; });
    window.view().show();

    ASSERT_TRUE(test::runUntil([&] { return frames >= 1; }));
    window.view().rootObject()->setProperty("color", QColor(Qt::green));  // another splash frame
    ASSERT_TRUE(test::runUntil([&] { return frames >= 2; }));
    test::runFor(50ms);
    EXPECT_EQ(ran, 0) << "ran on a splash frame";

    window.view().rootObject()->setProperty("opened", true);
    window.view().rootObject()->setProperty("color", QColor(Qt::red));  // a new frame
    ASSERT_TRUE(test::runUntil([&] { return ran > 0; }));
    window.view().rootObject()->setProperty("color", QColor(Qt::blue));
    test::runFor(100ms);
    EXPECT_EQ(ran, 1) << "runs once";
}

TEST(Startup, AFailingRegistrationIsLoggedAndTheNextOneRuns) {
    ServiceRegistry registry;
    LogCapture log;
    bool nextRan = false;
    registry.add("broken_service", [] { throw std::runtime_error("no such folder"); });
    registry.add("next_service", [&] { nextRan = true; });
    EXPECT_TRUE(nextRan);
    EXPECT_EQ(log.lines(), QStringList{"`broken_service` threw an error: no such folder. The app may not function as "
                                       "expected until you remove this plugin from CMakeLists.txt"});
}

TEST(LocalDeepLinkSource, ASecondInstanceHandsItsLinkOverOrAsksForTheWindow) {
    QTemporaryDir runtime;
    const QString path = runtime.filePath("ostrel-centre");
    host::LocalDeepLinkSource running(path, QUrl("ostrel://refresh-session?for=first"));
    ASSERT_TRUE(running.listen());
    host::LocalDeepLinkSource second(path, std::nullopt);
    EXPECT_FALSE(second.listen());

    std::vector<QUrl> links;
    std::vector<QString> errors;
    int activations = 0;
    QObject::connect(&running, &host::LocalDeepLinkSource::activationRequested, [&] { ++activations; });
    auto sub = running.links().listen({[&](const QUrl& u) { links.push_back(u); },
                                       [&](std::exception_ptr e) { errors.push_back(errorText(e)); }, {}});
    EXPECT_EQ(test::await(running.initialLink()), QUrl("ostrel://refresh-session?for=first"));
    EXPECT_TRUE(host::LocalDeepLinkSource::handOver(path, QUrl("ostrel://refresh-session?for=halvo")));
    ASSERT_TRUE(test::runUntil([&] { return !links.empty(); }));
    EXPECT_EQ(links[0], QUrl("ostrel://refresh-session?for=halvo"));
    EXPECT_TRUE(host::LocalDeepLinkSource::handOver(path, std::nullopt));  // a plain second start
    ASSERT_TRUE(test::runUntil([&] { return activations == 1; }));
    EXPECT_EQ(links.size(), 1u);
    running.deliver("::not a link::");
    EXPECT_EQ(errors.size(), 1u);
}

// On macOS links come as the application's file-open events, the one that
// started the hub before start-up listens. It waits for the first listener,
// and its encoded characters stay encoded (a decoded space fails the strict parse).
TEST(LocalDeepLinkSource, AnOpenEventBeforeAnyListenerReachesTheFirstOneIntact) {
    QTemporaryDir runtime;
    host::LocalDeepLinkSource source(runtime.filePath("ostrel-centre"), std::nullopt);
    QFileOpenEvent early(QUrl("ostrel://refresh-session?for=tamrin%20pro"));
    QCoreApplication::sendEvent(qApp, &early);
    QFileOpenEvent file(QUrl::fromLocalFile(runtime.filePath("novel.txt")));  // a file is no link
    QCoreApplication::sendEvent(qApp, &file);

    std::vector<QUrl> links;
    std::vector<QString> errors;
    auto sub = source.links().listen({[&](const QUrl& u) { links.push_back(u); },
                                      [&](std::exception_ptr e) { errors.push_back(errorText(e)); }, {}});
    EXPECT_TRUE(links.empty()) << "never during the listen call";
    ASSERT_TRUE(test::runUntil([&] { return !links.empty(); }));
    ASSERT_EQ(links.size(), 1u);
    EXPECT_EQ(QUrlQuery(links[0]).queryItemValue("for", QUrl::FullyDecoded), "tamrin pro");

    QFileOpenEvent later(QUrl("ostrel://refresh-session?for=halvo"));
    QCoreApplication::sendEvent(qApp, &later);
    ASSERT_EQ(links.size(), 2u) << "a listener takes later links as they come";
    EXPECT_EQ(links[1], QUrl("ostrel://refresh-session?for=halvo"));
    EXPECT_TRUE(errors.empty()) << errors.front().toStdString();
}

// A peer that sends no line end is dropped once it passes 64 KiB instead of
// being buffered for as long as it writes; a long real link still arrives.
TEST(LocalDeepLinkSource, AnEndlessLineIsCutOffAtItsBound) {
    QTemporaryDir runtime;
    const QString path = runtime.filePath("ostrel-centre");
    host::LocalDeepLinkSource running(path, std::nullopt);
    ASSERT_TRUE(running.listen());
    std::vector<QUrl> links;
    std::vector<QString> errors;
    auto sub = running.links().listen({[&](const QUrl& u) { links.push_back(u); },
                                       [&](std::exception_ptr e) { errors.push_back(errorText(e)); }, {}});
    LogCapture log;

    QLocalSocket flood;
    flood.connectToServer(path);
    ASSERT_TRUE(flood.waitForConnected(2000));
    bool dropped = false;
    QObject::connect(&flood, &QLocalSocket::disconnected, [&] { dropped = true; });
    // Written as fast as it is taken, up to 16 MiB (well past the bound, far below harm).
    const QByteArray chunk(256 * 1024, 'x');
    qint64 sent = 0;
    const auto more = [&] {
        if (flood.state() == QLocalSocket::ConnectedState && flood.bytesToWrite() == 0 && sent < 16 * 1024 * 1024)
            sent += flood.write(chunk);
    };
    QObject::connect(&flood, &QLocalSocket::bytesWritten, more);
    more();
    ASSERT_TRUE(test::runUntil([&] { return dropped; }, 10s)) << "still connected after " << sent << " bytes";
    EXPECT_TRUE(links.empty());
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(log.lines(), QStringList{"[DeepLink] dropped a connection: a line longer than 65536 bytes"});

    const QUrl longLink(QStringLiteral("ostrel://refresh-session?for=") + QString(60 * 1024, 'a'));
    EXPECT_TRUE(host::LocalDeepLinkSource::handOver(path, longLink));
    ASSERT_TRUE(test::runUntil([&] { return !links.empty(); }));
    EXPECT_EQ(links[0], longLink);
}

// The socket lives where only this user can reach: the private runtime folder, or
// an owner-only folder of ours when that is missing or open to others.
TEST(LocalDeepLinkSource, TheSocketLivesInAPrivateFolder) {
    test::TempHome home;
    QTemporaryDir runtime;
    const QByteArray old = qgetenv("XDG_RUNTIME_DIR");
    ASSERT_TRUE(QFile::setPermissions(runtime.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());
    EXPECT_EQ(host::LocalDeepLinkSource::defaultPath(), runtime.path() + "/ostrel-centre");

    ASSERT_TRUE(QFile::setPermissions(runtime.path(), QFile::permissions(runtime.path()) | QFileDevice::WriteOther |
                                                          QFileDevice::ReadOther | QFileDevice::ExeOther));
    const QString own = home.path() + "/.cache/ostrel/run";
    EXPECT_EQ(host::LocalDeepLinkSource::defaultPath(), own + "/ostrel-centre");
    qunsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(host::LocalDeepLinkSource::defaultPath(), own + "/ostrel-centre");
    EXPECT_EQ(QFile::permissions(own) & 0x0077, 0);  // no rights for group or others
    if (old.isNull()) qunsetenv("XDG_RUNTIME_DIR");
    else qputenv("XDG_RUNTIME_DIR", old);
}

TEST(LocalDeepLinkSource, ASocketThatIsNotTheUsersOwnIsRefused) {
    QTemporaryDir runtime;
    const QString path = runtime.filePath("ostrel-centre");
    test::writeFile(path, "not a socket");
    LogCapture log;
    EXPECT_FALSE(host::LocalDeepLinkSource::handOver(path, QUrl("ostrel://refresh-session?for=x")));
    EXPECT_TRUE(log.lines().join('\n').contains("refused a socket")) << log.lines().join('\n').toStdString();

    if (::getuid() != 0) return;  // handing a socket to another user needs root
    QFile::remove(path);
    QLocalServer squatter;
    ASSERT_TRUE(squatter.listen(path));
    ASSERT_EQ(::chown(QFile::encodeName(path).constData(), 65534, 65534), 0);
    int accepted = 0;
    QObject::connect(&squatter, &QLocalServer::newConnection, [&] { ++accepted; });
    EXPECT_FALSE(host::LocalDeepLinkSource::handOver(path, QUrl("ostrel://refresh-session?for=x")));
    test::runFor(50ms);
    EXPECT_EQ(accepted, 0);
}

// Real processes: two hubs started at the same moment end as one, the second
// handing over and leaving with success.
TEST(LocalDeepLinkSource, TwoHubsStartedAtOnceEndAsOne) {
    test::TempHome home;
    QTemporaryDir runtime;
    ASSERT_TRUE(QFile::setPermissions(runtime.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home.path());
    env.insert("XDG_RUNTIME_DIR", runtime.path());
    env.insert("QT_QPA_PLATFORM", "offscreen");
    // Nothing leaves the machine: both services point at a closed local port.
    env.insert("OSTREL_ACCOUNT_URL", QStringLiteral("http://127.0.0.1:%1/api/v1/auth").arg(test::closedPort()));
    env.insert("OSTREL_CATALOG_URL", QStringLiteral("http://127.0.0.1:%1/v1.json").arg(test::closedPort()));
    QProcess first, second;
    for (QProcess* p : {&first, &second}) {
        p->setProcessEnvironment(env);
        p->setProgram(QStringLiteral(OSTREL_CENTRE_PATH));
    }
    first.start();
    second.start();
    ASSERT_TRUE(first.waitForStarted() && second.waitForStarted());
    ASSERT_TRUE(test::runUntil([&] { return first.state() == QProcess::NotRunning || second.state() == QProcess::NotRunning; }, 20s));
    QProcess& gone = first.state() == QProcess::NotRunning ? first : second;
    QProcess& staying = &gone == &first ? second : first;
    EXPECT_EQ(gone.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(gone.exitCode(), 0) << gone.readAllStandardError().toStdString();
    test::runFor(500ms);
    EXPECT_EQ(staying.state(), QProcess::Running) << staying.readAllStandardError().toStdString();
    staying.terminate();
    if (!staying.waitForFinished(5000)) staying.kill();
    staying.waitForFinished(2000);
}

TEST(LocalDeepLinkSource, LinkComesFromTheArguments) {
    EXPECT_EQ(host::LocalDeepLinkSource::linkFromArguments({"ostrel_centre", "OSTREL://refresh-session?for=x"}),
              QUrl("ostrel://refresh-session?for=x"));
    EXPECT_EQ(host::LocalDeepLinkSource::linkFromArguments({"ostrel_centre", "--verbose"}), std::nullopt);
}

}  // namespace
