#include <gtest/gtest.h>

#include <csignal>

#include <httplib.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <nlohmann/json.hpp>
#include <qcoro/qcoronetworkreply.h>

#include "core/auth/session_store.h"
#include "core/auth/user_session.h"
#include "core/download/block_map.h"
#include "core/installer/app_installer.h"
#include "core/installer/install_controller.h"
#include "core/storage/installed_apps_store.h"
#include "core/storage/preference_store.h"
#include "core/storage/shared_store.h"
#include "core/sync/projects.h"
#include "support/dev_server.h"
#include "support/signing_key.h"
#include "support/http_server.h"
#include "support/proxy_server.h"
#include "support/test_support.h"

using namespace ostrel;
using namespace std::chrono_literals;
using test::httpPost;

namespace {

using Json = nlohmann::json;

QString text(const Json& value) { return QString::fromStdString(value.get<std::string>()); }

struct Outcome {
    int code = -1;
    QString out;
    QString err;
};


// A temporary home, the development server, and `ostrel` run in that home against it.
class CliTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(server.url().isEmpty()); }

    QProcessEnvironment environment() const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", home.path());
        for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_DOWNLOAD_DIR",
                                 "DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR"})
            env.remove(name);
        env.insert("OSTREL_ACCOUNT_URL", server.url() + "/api/v1/auth");
        env.insert("OSTREL_CATALOG_URL", catalogUrl.isEmpty() ? server.url() + "/v1.json" : catalogUrl);
        for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                                 "no_proxy", "NO_PROXY"})
            env.remove(name);
        if (!httpProxy.isEmpty()) env.insert("http_proxy", httpProxy);
        env.remove("OSTREL_CATALOG_KEYS");
        if (catalogKeys) env.insert("OSTREL_CATALOG_KEYS", *catalogKeys);
        return env;
    }

    std::unique_ptr<QProcess> start(const QStringList& args) const {
        auto p = std::make_unique<QProcess>();
        p->setProcessEnvironment(environment());
        p->start(QStringLiteral(OSTREL_CLI_PATH), args);
        EXPECT_TRUE(p->waitForStarted());
        return p;
    }

    static Outcome finish(QProcess& p) {
        if (p.state() != QProcess::NotRunning) EXPECT_TRUE(p.waitForFinished(60'000));
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit) << "ostrel crashed";
        return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()), QString::fromUtf8(p.readAllStandardError())};
    }

    Outcome ostrel(const QStringList& args, const QByteArray& input = {}) const {
        auto p = start(args);
        p->write(input);
        p->closeWriteChannel();
        return finish(*p);
    }

    // A command that should succeed; when it did not, its error output says why.
    ::testing::AssertionResult succeeds(const QStringList& args) const {
        const Outcome r = ostrel(args);
        if (r.code == 0) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "ostrel " << args.join(' ').toStdString() << " exited with " << r.code
                                             << ":\n" << r.err.toStdString();
    }

    // The command's --json output, parsed back.
    Json json(const QStringList& args, int expectedCode = 0) const {
        const Outcome r = ostrel(args + QStringList{"--json"});
        EXPECT_EQ(r.code, expectedCode) << r.err.toStdString();
        return Json::parse(r.out.toStdString());
    }

    void signIn() const {
        const Outcome r = ostrel({"sign-in", "oksana@example.com", "--password-stdin"}, "kvitka-1854\n");
        ASSERT_EQ(r.code, 0) << r.err.toStdString();
    }

    QString sessionFile() const { return home.sharedRoot() + "/session.json"; }
    QString preferencesFile() const { return home.path() + "/.config/studio.ostrel/OstrelCentre.conf"; }
    QString marker(const QString& appId) const { return home.path() + "/.local/share/ostrel/launched/" + appId; }

    // Every file left in the hub's downloads folder.
    QStringList downloads() const {
        QStringList files;
        QDirIterator it(home.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            if (path.contains("/OstrelCentre/downloads/") && !path.endsWith("/.write-test")) files << path;
        }
        return files;
    }

    void post(const QString& path) const { test::await(httpPost(server.url() + path)); }

    test::TempHome home;
    QTemporaryDir data;
    test::DevServer server{data.path()};
    QString catalogUrl;  // another catalog than the development server's, when set
    QString httpProxy;  // the user's proxy, when set
    std::optional<QString> catalogKeys;  // who may sign the catalog, when set
};

TEST_F(CliTest, UsageHelpAndTheSignedOutCodes) {
    struct Case {
        QStringList args;
        int code;
        const char* says;
    };
    const Case cases[] = {
        {{}, 2, "Використання: ostrel КОМАНДА"},
        {{"--help"}, 0,
         "Коди виходу: 0 виконано, 1 помилка, 2 неправильний виклик, 3 вхід не виконано, 4 скасовано, 5 встановлено, "
         "але не запустився."},
        {{"install", "--help"}, 0, "Використання: ostrel install ID…"},
        {{"help", "update"}, 0, "ostrel update --all"},
        {{"install"}, 2, "Використання: ostrel install ID…"},
        {{"launch", "a", "b"}, 2, "Використання: ostrel launch ID"},
        {{"apps", "--all"}, 2, "Команда apps не знає параметра --all."},
        {{"frobnicate"}, 2, "Невідома команда «frobnicate»."},
        {{"update"}, 2, "Вкажи застосунки або --all."},
        {{"rollback"}, 2, "Використання: ostrel rollback ID"},
        {{"install", "tamrin"}, 3, "Вхід не виконано. Увійди: ostrel sign-in EMAIL"},
        {{"projects"}, 3, "Вхід не виконано."},
        {{"sign-in", "--password-stdin"}, 2, "Вкажи email"},
    };
    for (const Case& c : cases) {
        const Outcome r = ostrel(c.args);
        EXPECT_EQ(r.code, c.code) << c.args.join(' ').toStdString();
        EXPECT_TRUE((r.out + r.err).contains(QString::fromUtf8(c.says)))
            << c.args.join(' ').toStdString() << "\n" << (r.out + r.err).toStdString();
    }
    // Scripts can ask whether anyone is signed in.
    const Json status = json({"status"}, 3);
    EXPECT_FALSE(status["signedIn"].get<bool>());
    EXPECT_TRUE(status["user"].is_null());
}

TEST_F(CliTest, SignInInstallUpdateAndRemoveAsTheWindowWould) {
    // The window's session watch, in another process, hears the terminal's sign-in and sign-out.
    auto sessions = std::make_shared<SessionStore>(test::await(SharedStore::open()));
    QList<std::optional<UserSession>> heard;
    auto watch = sessions->watch().listen(StreamObserver<std::optional<UserSession>>{
        [&](const std::optional<UserSession>& s) { heard.append(s); }, {}, {}});

    const Outcome signedIn = ostrel({"sign-in", "oksana@example.com", "--password-stdin"}, "kvitka-1854\n");
    ASSERT_EQ(signedIn.code, 0) << signedIn.err.toStdString();
    EXPECT_TRUE(signedIn.out.contains("Вхід виконано: Oksana <oksana@example.com> · план Free")) << signedIn.out.toStdString();
    const Outcome refused = ostrel({"sign-in", "oksana@example.com", "--password-stdin"}, "not-her-password\n");
    EXPECT_EQ(refused.code, 1);
    EXPECT_TRUE(refused.err.contains("Невірний пароль")) << refused.err.toStdString();
    const QByteArray shared = test::readFile(sessionFile());
    EXPECT_TRUE(shared.contains("oksana@example.com"));
    EXPECT_FALSE(shared.contains("kvitka-1854"));
    EXPECT_TRUE(shared.contains(R"("refreshToken":null)")) << shared.toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !heard.isEmpty() && heard.last(); }, 5000));
    EXPECT_EQ(heard.last()->profile.email, "oksana@example.com");

    // The catalog for this system; the first app is the one to install.
    const Json apps = json({"apps"});
    ASSERT_GE(apps.size(), 2);
    for (const auto& a : apps) {
        EXPECT_FALSE(a["installed"].get<bool>());
        EXPECT_GT(a["sizeBytes"].get<int64_t>(), 0);
        EXPECT_FALSE(text(a["version"]).isEmpty());
    }
    const QString id = text(apps[0]["id"]), version = text(apps[0]["version"]), name = text(apps[0]["name"]);

    const Outcome installed = ostrel({"install", id});
    ASSERT_EQ(installed.code, 0) << installed.err.toStdString();
    EXPECT_TRUE(installed.out.contains(name + " v" + version + ": Встановлено успішно.")) << installed.out.toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(marker(id)); }, 5000)) << "not launched";
    EXPECT_EQ(test::readFile(marker(id)).trimmed(), version.toUtf8());
    const Outcome again = ostrel({"install", id});
    EXPECT_EQ(again.code, 0);
    EXPECT_TRUE(again.out.contains(name + " v" + version + " уже встановлено."));

    post("/dev/catalog/newer");
    Json status = json({"status"});
    EXPECT_EQ(text(status["user"]["email"]), "oksana@example.com");
    EXPECT_EQ(text(status["user"]["plan"]), "Free");
    ASSERT_EQ(status["installed"].size(), 1u);
    EXPECT_EQ(text(status["installed"][0]["installedVersion"]), version);
    EXPECT_TRUE(status["installed"][0]["updateAvailable"].get<bool>());
    ASSERT_EQ(status["updates"].size(), 1u);
    const QString newer = text(status["updates"][0]["to"]);
    EXPECT_EQ(text(status["updates"][0]["from"]), version);

    const Outcome updated = ostrel({"update", "--all", "--verbose"});
    ASSERT_EQ(updated.code, 0) << updated.err.toStdString();
    // The release names its block map: the update took what it could from the installed version.
    EXPECT_TRUE(updated.err.contains("built from the installed version")) << updated.err.toStdString();
    status = json({"status"});
    EXPECT_EQ(text(status["installed"][0]["installedVersion"]), newer);
    EXPECT_TRUE(status["updates"].empty());
    EXPECT_TRUE(ostrel({"update", "--all"}).out.contains("Оновлень немає."));
    EXPECT_TRUE(ostrel({"update", id}).out.contains(name + " v" + newer + " — найновіша версія."));

    QFile::remove(marker(id));
    EXPECT_TRUE(succeeds({"launch", id}));
    EXPECT_TRUE(QTest::qWaitFor([&] { return QFile::exists(marker(id)); }, 5000)) << "not launched";

    const Outcome missing = ostrel({"install", "no-such-app", id});
    EXPECT_EQ(missing.code, 1);
    EXPECT_TRUE(missing.err.contains("Застосунку «no-such-app» немає в каталозі."));

    const Outcome removed = ostrel({"remove", id});
    EXPECT_EQ(removed.code, 0) << removed.err.toStdString();
    EXPECT_TRUE(json({"status"})["installed"].empty());
    EXPECT_FALSE(test::readFile(preferencesFile()).contains(id.toUtf8()));
    const Outcome notThere = ostrel({"launch", id});
    EXPECT_EQ(notThere.code, 1);
    EXPECT_TRUE(notThere.err.contains(name + " не встановлено."));

    EXPECT_TRUE(succeeds({"sign-out"}));
    EXPECT_FALSE(QFile::exists(sessionFile()));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !heard.last(); }, 5000)) << "the window did not hear the sign-out";
    EXPECT_EQ(ostrel({"status"}).code, 3);
}

// The terminal takes an update back as the window does: the versions swap, the
// update waits again, and taking it again keeps the older one once more.
TEST_F(CliTest, AnUpdateIsRolledBackAndTakenAgain) {
    signIn();
    const QString installed = home.path() + "/.local/share/ostrel/apps/Tamrin.AppImage";
    const QString kept = home.path() + "/.local/share/OstrelCentre/previous/tamrin/Tamrin.AppImage";
    const auto versionIn = [](const QString& program) {
        const QByteArray text = test::readFile(program);
        return text.contains("Tamrin 2.4.1,") ? QString("2.4.1") : text.contains("Tamrin 2.5.0,") ? QString("2.5.0") : QString();
    };
    ASSERT_TRUE(succeeds({"install", "tamrin"}));
    const Outcome nothingKept = ostrel({"rollback", "tamrin"});
    EXPECT_EQ(nothingKept.code, 1);
    EXPECT_TRUE(nothingKept.err.contains("Tamrin: " + AppInstaller::kNoPreviousVersion)) << nothingKept.err.toStdString();
    EXPECT_EQ(versionIn(installed), "2.4.1");

    post("/dev/catalog/newer");
    ASSERT_TRUE(succeeds({"update", "tamrin"}));
    EXPECT_EQ(versionIn(installed), "2.5.0");
    EXPECT_EQ(versionIn(kept), "2.4.1");

    const Outcome rolled = ostrel({"rollback", "tamrin"});
    ASSERT_EQ(rolled.code, 0) << rolled.err.toStdString();
    EXPECT_EQ(rolled.out, "Tamrin v2.4.1 повернуто.\n");
    EXPECT_EQ(versionIn(installed), "2.4.1");
    EXPECT_EQ(versionIn(kept), "2.5.0");
    Json status = json({"status"});
    ASSERT_EQ(status["installed"].size(), 1u);
    EXPECT_EQ(text(status["installed"][0]["installedVersion"]), "2.4.1");
    ASSERT_EQ(status["updates"].size(), 1u);
    EXPECT_EQ(text(status["updates"][0]["to"]), "2.5.0");

    ASSERT_TRUE(succeeds({"update", "--all"}));
    EXPECT_EQ(versionIn(installed), "2.5.0");
    EXPECT_EQ(versionIn(kept), "2.4.1");
    status = json({"status"});
    EXPECT_EQ(text(status["installed"][0]["installedVersion"]), "2.5.0");
    EXPECT_TRUE(status["updates"].empty());

    ASSERT_TRUE(succeeds({"remove", "tamrin"}));
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(kept).absolutePath()));
}

// A byte of an installed app changes on disk: verify tells it plainly, and
// --repair builds the file again from its good blocks and the one range that
// changed.
TEST_F(CliTest, ADamagedAppIsToldAndRepaired) {
    signIn();
    ASSERT_EQ(ostrel({"install", "tamrin"}).code, 0);
    const QString installed = home.path() + "/.local/share/ostrel/apps/Tamrin.AppImage";
    const QByteArray good = test::readFile(installed);
    const Outcome healthy = ostrel({"verify", "tamrin"});
    EXPECT_EQ(healthy.code, 0) << healthy.err.toStdString();
    EXPECT_EQ(healthy.out, "Tamrin v2.4.1: файл цілий.\n");

    QFile file(installed);  // in place, as a bad sector or a stray edit would
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    file.seek(good.size() / 2);
    file.write(QByteArray(1, good[good.size() / 2] ^ 0x20));
    file.close();
    const Outcome damaged = ostrel({"verify", "--all"});
    EXPECT_EQ(damaged.code, 1);
    EXPECT_TRUE(damaged.err.contains("Tamrin v2.4.1: файл пошкоджено")) << damaged.err.toStdString();
    EXPECT_TRUE(damaged.err.contains("ostrel verify tamrin --repair")) << damaged.err.toStdString();

    QFile::remove(marker("tamrin"));
    const Outcome repaired = ostrel({"verify", "tamrin", "--repair", "--verbose"});
    EXPECT_EQ(repaired.code, 0) << repaired.err.toStdString();
    EXPECT_TRUE(repaired.out.contains("Tamrin v2.4.1 відновлено.")) << repaired.out.toStdString();
    EXPECT_TRUE(repaired.err.contains("built from the installed version")) << repaired.err.toStdString();
    EXPECT_EQ(test::readFile(installed), good);
    EXPECT_FALSE(QFileInfo::exists(marker("tamrin"))) << "a repair does not start the app";
    EXPECT_EQ(ostrel({"verify", "--all"}).out, "Tamrin v2.4.1: файл цілий.\n");
    EXPECT_EQ(ostrel({"verify"}).code, 2);
}

TEST_F(CliTest, BlockmapWritesAMapBesideTheFileThatTheHubReads) {
    const QString file = home.path() + "/Writer-2.0.AppImage";
    test::writeFile(file, QByteArray(100'000, 'w') + "end");
    const Outcome made = ostrel({"blockmap", file});
    ASSERT_EQ(made.code, 0) << made.err.toStdString();
    EXPECT_TRUE(made.out.contains("Карту блоків записано: " + file + ".blockmap (25 бл. по 4")) << made.out.toStdString();
    EXPECT_EQ(BlockMap::decode(test::readFile(file + ".blockmap")), BlockMap::ofFile(file));

    const Outcome missing = ostrel({"blockmap", home.path() + "/nothing"});
    EXPECT_EQ(missing.code, 1);
    EXPECT_TRUE(missing.err.contains("Файла «" + home.path() + "/nothing» немає")) << missing.err.toStdString();
    EXPECT_EQ(ostrel({"blockmap"}).code, 2);
    EXPECT_TRUE(ostrel({"--help"}).out.contains("blockmap FILE")) << "listed in the general help";
}

// Loopback is this machine: with the user's proxy set and no no_proxy, the
// account, the catalog and the download still reach the server directly.
TEST_F(CliTest, TheAccountTheCatalogAndTheDownloadOnLoopbackPassTheUsersProxy) {
    test::ProxyServer proxy;
    httpProxy = proxy.url();
    signIn();
    const Json apps = json({"apps"});
    ASSERT_FALSE(apps.empty());
    const Outcome installed = ostrel({"install", text(apps[0]["id"])});
    ASSERT_EQ(installed.code, 0) << installed.err.toStdString();

    const QByteArray log = proxy.log();
    EXPECT_FALSE(log.contains(": POST " + server.url().toUtf8() + "/api/v1/auth/")) << log.toStdString();
    EXPECT_FALSE(proxy.forwarded(server.url() + "/v1.json")) << log.toStdString();
    EXPECT_FALSE(log.contains(": GET " + server.url().toUtf8() + "/artefacts/")) << log.toStdString();
    EXPECT_FALSE(log.contains("Request (")) << log.toStdString();
}

// A catalog signed by the development server's key: taken when that key is
// trusted (also after a rotation), refused otherwise; offline, the copy kept
// with its signature serves.
TEST_F(CliTest, TheCatalogIsTakenOnlyWithASignatureByATrustedKey) {
    const test::SigningKey key, stranger;
    QTemporaryDir signingData;
    auto signing = std::make_unique<test::DevServer>(signingData.path(), QStringList{"--catalog-key", key.pem()});
    catalogUrl = signing->url() + "/v1.json";
    signIn();

    catalogKeys = stranger.publicBase64();
    const Outcome refused = ostrel({"apps", "--verbose"});
    EXPECT_NE(refused.code, 0);
    EXPECT_TRUE(refused.err.contains("Каталог порожній або недоступний")) << refused.err.toStdString();
    EXPECT_TRUE(refused.err.contains("does not verify")) << refused.err.toStdString();

    catalogKeys = stranger.publicBase64() + "," + key.publicBase64();
    const Json apps = json({"apps"});
    ASSERT_FALSE(apps.empty());

    signing.reset();
    const Outcome fromCache = ostrel({"apps", "--verbose"});
    EXPECT_EQ(fromCache.code, 0) << fromCache.err.toStdString();
    EXPECT_TRUE(fromCache.out.contains(text(apps[0]["id"]))) << fromCache.out.toStdString();
    EXPECT_TRUE(fromCache.err.contains("serving last cached catalog")) << fromCache.err.toStdString();
}

// A replayed older edition, validly signed, cannot take the terminal back: the
// newer copy serves and stays, and a new installation gets the newer version.
TEST_F(CliTest, AnOlderSignedCatalogDoesNotTakeTheHubBack) {
    const test::SigningKey key;
    QTemporaryDir signingData;
    const test::DevServer signing(signingData.path(), {"--catalog-key", key.pem()});
    catalogUrl = signing.url() + "/v1.json";
    catalogKeys = key.publicBase64();
    signIn();
    const auto tamrin = [](const Json& apps) {
        for (const auto& a : apps)
            if (a["id"] == "tamrin") return text(a["version"]);
        return QString();
    };

    test::await(httpPost(signing.url() + "/dev/catalog/newer"));
    EXPECT_EQ(tamrin(json({"apps"})), "2.5.0");
    const QString cache = home.path() + "/.local/share/OstrelCentre/cache/catalog.cache.json";
    const QByteArray newer = test::readFile(cache), newerSignature = test::readFile(cache + ".sig");
    ASSERT_TRUE(newer.contains("\"2.5.0\""));

    test::await(httpPost(signing.url() + "/dev/catalog/initial"));
    const Outcome older = ostrel({"apps", "--json", "--verbose"});
    ASSERT_EQ(older.code, 0) << older.err.toStdString();
    EXPECT_EQ(tamrin(Json::parse(older.out.toStdString())), "2.5.0");
    EXPECT_TRUE(older.err.contains("is older than the cached one")) << older.err.toStdString();
    EXPECT_TRUE(older.err.contains("serving last cached catalog")) << older.err.toStdString();
    EXPECT_EQ(test::readFile(cache), newer);
    EXPECT_EQ(test::readFile(cache + ".sig"), newerSignature);

    const Outcome installed = ostrel({"install", "tamrin"});
    ASSERT_EQ(installed.code, 0) << installed.err.toStdString();
    EXPECT_TRUE(installed.out.contains("Tamrin v2.5.0: Встановлено успішно.")) << installed.out.toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(marker("tamrin")); }, 5000)) << "not launched";
    EXPECT_EQ(test::readFile(marker("tamrin")).trimmed(), "2.5.0");
}

TEST_F(CliTest, CtrlCCancelsTheDownloadAndASecondProcessNeverFetchesTheSameApp) {
    signIn();
    const Json apps = json({"apps"});
    ASSERT_FALSE(apps.empty());
    const QString id = text(apps[0]["id"]), name = text(apps[0]["name"]);
    // The artefact's name is the last segment of its address in the catalog.
    QString file;
    {
        QNetworkAccessManager network;
        std::unique_ptr<QNetworkReply> reply(network.get(QNetworkRequest(QUrl(server.url() + "/v1.json"))));
        test::await(qCoro(reply.get()).waitForFinished());
        const Json doc = Json::parse(reply->readAll().toStdString());
        for (const auto& app : doc["apps"])
            if (text(app["id"]) == id) file = QUrl(text(app["platforms"]["linux"]["downloadUrl"])).fileName();
    }
    ASSERT_FALSE(file.isEmpty());
    post("/dev/fault/stall/" + file);

    auto first = start({"install", id});
    // Half the body arrives, then silence: the download is under way.
    ASSERT_TRUE(QTest::qWaitFor([&] { return first->canReadLine(); }, 10'000)) << "no progress shown";
    const QString progress = QString::fromUtf8(first->readLine());
    EXPECT_TRUE(progress.startsWith(name + " v")) << progress.toStdString();

    const Outcome second = ostrel({"install", id});
    EXPECT_EQ(second.code, 1);
    EXPECT_TRUE(second.err.contains(InstallController::kBusyElsewhere)) << second.err.toStdString();

    ::kill(static_cast<pid_t>(first->processId()), SIGINT);
    const Outcome cancelled = finish(*first);
    EXPECT_EQ(cancelled.code, 4);
    EXPECT_TRUE(cancelled.err.contains(name + ": Завантаження скасоване.")) << cancelled.err.toStdString();
    EXPECT_TRUE(downloads().isEmpty()) << downloads().join(' ').toStdString();
    EXPECT_FALSE(test::readFile(preferencesFile()).contains(id.toUtf8()));
    EXPECT_FALSE(QFile::exists(marker(id)));

    // Once the first is gone, the app installs.
    post("/dev/fault/none/" + file);
    EXPECT_TRUE(succeeds({"install", id}));
}

TEST_F(CliTest, RecordsWrittenAtOnceByTheWindowAndTheTerminalAreAllKept) {
    signIn();
    QStringList ids;
    for (const auto& a : json({"apps"})) ids << text(a["id"]);
    ASSERT_GE(ids.size(), 2);

    // The window's store, opened before the terminal writes anything.
    auto window = std::make_shared<InstalledAppsStore>(test::await(SettingsPreferenceStore::open(preferencesFile())));
    std::vector<std::unique_ptr<QProcess>> installs;
    for (const QString& id : ids) installs.push_back(start({"install", id}));
    int recorded = 0;
    const auto running = [&] {
        return std::any_of(installs.begin(), installs.end(),
                           [](const auto& p) { return p->state() != QProcess::NotRunning; });
    };
    while (running() && recorded < 200) {
        test::await(window->markInstalled(QStringLiteral("window-%1").arg(recorded % 4), "1.0"));
        ++recorded;
        QTest::qWait(5);
    }
    for (auto& p : installs) {
        const Outcome r = finish(*p);
        EXPECT_EQ(r.code, 0) << r.err.toStdString();
    }
    // The window writes once more after everything the terminal recorded.
    test::await(window->markInstalled("window-last", "1.0"));

    const InstalledApps all =
        InstalledAppsStore(test::await(SettingsPreferenceStore::open(preferencesFile()))).readAll();
    for (const QString& id : ids) EXPECT_NE(all.find(id), nullptr) << id.toStdString() << " lost";
    EXPECT_NE(all.find("window-last"), nullptr);
    EXPECT_NE(all.find("window-0"), nullptr);
    // The window sees the terminal's installs without a restart.
    for (const QString& id : ids) EXPECT_NE(window->readAll().find(id), nullptr);
}

// A sibling that leaves a FIFO or a device in place of the session: the commands
// answer at once, as for a damaged file.
TEST_F(CliTest, ASessionThatIsNoFileReadsAsSignedOut) {
    const char* const kinds[] = {R"(mkfifo "$1")", R"(ln -s /dev/zero "$1")"};
    QDir().mkpath(home.sharedRoot());
    for (const char* make : kinds) {
        QFile::remove(sessionFile());
        ASSERT_EQ(test::sh(make, {sessionFile()}), 0);
        const Json status = json({"status"}, 3);
        EXPECT_FALSE(status["signedIn"].get<bool>()) << make;
        const Outcome projects = ostrel({"projects", "--verbose"});
        EXPECT_EQ(projects.code, 3) << make;
        EXPECT_TRUE(projects.err.contains("[SessionStore] " + sessionFile() + ": not a regular file, skipped"))
            << make << "\n" << projects.err.toStdString();
    }
}

// An index past the bound is skipped like a damaged one; the others are listed.
TEST_F(CliTest, AnIndexPastTheBoundIsSkippedAndTheOthersListed) {
    signIn();
    QDir().mkpath(home.sharedRoot() + "/projects");
    test::writeFile(home.sharedRoot() + "/projects/small.json",
                    R"({"appId":"tamrin","projects":[{"id":"kept","title":"Роман","lastOpenedAt":"2026-12-10T10:00:00Z"}]})");
    test::writeFile(home.sharedRoot() + "/projects/huge.json",
                    R"({"appId":"pysar","projects":[{"id":"huge","title":"x","lastOpenedAt":"2026-12-11T10:00:00Z"}]})" +
                        QByteArray(ProjectsRepository::kMaxIndexBytes, ' '));
    const Outcome r = ostrel({"projects", "--json", "--verbose"});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    const Json projects = Json::parse(r.out.toStdString());
    ASSERT_EQ(projects.size(), 1u);
    EXPECT_EQ(text(projects[0]["id"]), "kept");
    EXPECT_TRUE(r.err.contains("[ProjectsRepository] " + home.sharedRoot() +
                               "/projects/huge.json: larger than 4194304 bytes, skipped"))
        << r.err.toStdString();
}

TEST_F(CliTest, ProjectsNewestFirstAndOpenStartsTheApp) {
    signIn();
    const Json apps = json({"apps"});
    const QString id = text(apps[0]["id"]);
    ASSERT_TRUE(succeeds({"install", id}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(marker(id)); }, 5000));
    QFile::remove(marker(id));

    QDir().mkpath(home.sharedRoot() + "/projects");
    QFile index(home.sharedRoot() + "/projects/" + id + ".json");
    ASSERT_TRUE(index.open(QIODevice::WriteOnly));
    index.write(QStringLiteral(R"({"appId":"%1","projects":[)"
                               R"({"id":"old","title":"Повість","lastOpenedAt":"2026-11-01T10:00:00Z","wordCount":1200},)"
                               R"({"id":"new","title":"Роман","kind":"Рукопис","lastOpenedAt":"2026-12-10T10:00:00Z",)"
                               R"("subtitle":"Розділ 3"}]})")
                    .arg(id)
                    .toUtf8());
    index.close();

    const Json projects = json({"projects"});
    ASSERT_EQ(projects.size(), 2u);
    EXPECT_EQ(text(projects[0]["id"]), "new");
    EXPECT_EQ(text(projects[0]["app"]), id);
    EXPECT_EQ(text(projects[0]["kind"]), "Рукопис");
    EXPECT_EQ(text(projects[0]["subtitle"]), "Розділ 3");
    EXPECT_EQ(text(projects[1]["id"]), "old");
    EXPECT_EQ(projects[1]["wordCount"].get<int>(), 1200);
    EXPECT_TRUE(projects[1]["subtitle"].is_null());
    EXPECT_TRUE(ostrel({"projects"}).out.contains("Повість"));

    // No handler for the app's scheme here: the installed app itself starts.
    const Outcome opened = ostrel({"open", "new"});
    EXPECT_EQ(opened.code, 0) << opened.err.toStdString();
    EXPECT_TRUE(QTest::qWaitFor([&] { return QFile::exists(marker(id)); }, 5000)) << "the app did not start";
    const Outcome unknown = ostrel({"open", "nope"});
    EXPECT_EQ(unknown.code, 1);
    EXPECT_TRUE(unknown.err.contains("Проєкту «nope» немає."));

    // Removed, the app cannot open it: said, never a silent success.
    ASSERT_EQ(ostrel({"remove", id}).code, 0);
    const Outcome missing = ostrel({"open", "new"});
    EXPECT_EQ(missing.code, 1);
    EXPECT_TRUE(missing.err.contains("Проєкт «Роман» відкривається в " + text(apps[0]["name"]) + ", а його немає на цьому компʼютері."))
        << missing.err.toStdString();

    // Put back by hand but unable to start: why, in the words its page uses.
    const QString place = home.path() + "/.local/share/ostrel/apps/" + text(apps[0]["name"]) + ".AppImage";
    test::writeFile(place, "#!/bin/sh\necho 'cannot open display' >&2\nexit 3\n");
    QFile::setPermissions(place, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const Outcome failed = ostrel({"open", "new"});
    EXPECT_EQ(failed.code, 1);
    EXPECT_TRUE(failed.err.contains(text(apps[0]["name"]) + " не запустився: cannot open display"))
        << failed.err.toStdString();
}

// A damaged installed-apps record is a plain sentence, never a parser's message,
// and it stays as it was.
TEST_F(CliTest, ADamagedRecordIsToldPlainlyAndLeftAlone) {
    signIn();
    {
        auto preferences = test::await(SettingsPreferenceStore::open(preferencesFile()));
        test::await(preferences->setString(InstalledAppsStore::kKey, "{\"tamrin\": {\"version\": 2"));
    }
    for (const QStringList& args : {QStringList{"status"}, QStringList{"install", "tamrin"}}) {
        SCOPED_TRACE(args.join(' ').toStdString());
        const Outcome r = ostrel(args);
        EXPECT_EQ(r.code, 1);
        EXPECT_TRUE(r.err.startsWith(DamagedRecordError::message())) << r.err.toStdString();
        EXPECT_FALSE(r.err.contains("Несподівана помилка"));
    }
    auto preferences = test::await(SettingsPreferenceStore::open(preferencesFile()));
    EXPECT_EQ(preferences->getString(InstalledAppsStore::kKey), "{\"tamrin\": {\"version\": 2");
}

// The app is installed and recorded but does not start: a code of its own, not a failed install.
// The fixture catalog's first app, served by `catalog` with this program as
// its artefact at ~/Apps/Lintra.AppImage (or `place`), started as launchExecutable.
Json serveFirstApp(test::HttpServer& catalog, const std::string& program, const std::string& launchExecutable,
                   const std::string& place = "~/Apps/Lintra.AppImage") {
    catalog.get("/Lintra.AppImage", [program](const httplib::Request&, httplib::Response& res) {
        res.set_content(program, "application/octet-stream");
    });
    catalog.get("/v1.json", [&catalog, program, launchExecutable, place](const httplib::Request&, httplib::Response& res) {
        Json doc = Json::parse(test::fixtureCatalogText().toStdString());
        Json& linux = doc["apps"][0]["platforms"]["linux"];
        linux["downloadUrl"] = catalog.url("/Lintra.AppImage").toStdString();
        linux["sha256"] = test::sha256Hex(program).toStdString();
        linux["sizeBytes"] = program.size();
        linux["installedAppPath"] = place;
        linux["launchExecutable"] = launchExecutable;
        res.set_content(doc.dump(), "application/json");
    });
    catalog.start();
    return Json::parse(test::fixtureCatalogText().toStdString())["apps"][0];
}

TEST_F(CliTest, AnAppThatDoesNotStartAfterItsInstallationIsNotAFailedInstall) {
    test::HttpServer catalog;
    const QString id = text(serveFirstApp(catalog, "#!/bin/sh\n", "~/Apps/no-such-folder/Lintra")["id"]);
    catalogUrl = catalog.url("/v1.json");
    signIn();

    const Outcome r = ostrel({"install", id});
    EXPECT_EQ(r.code, 5) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(InstallController::kInstalledButNotStarted)) << r.err.toStdString();
    EXPECT_TRUE(QFileInfo::exists(home.path() + "/Apps/Lintra.AppImage"));
    const Json status = json({"status"});
    ASSERT_EQ(status["installed"].size(), 1u);
    EXPECT_EQ(text(status["installed"][0]["installedVersion"]), text(status["installed"][0]["catalogVersion"]));
}

// A catalog naming the user's own folder as an app's place: nothing there is
// installed, listed as installed or removed.
TEST_F(CliTest, AUsersFolderAtAnAppsPlaceIsNeverInstalledNorRemoved) {
    QDir().mkpath(home.path() + "/Docs.AppImage");
    test::writeFile(home.path() + "/Docs.AppImage/chapter1.txt", "Розділ перший");
    test::HttpServer catalog;
    const QString id = text(serveFirstApp(catalog, "#!/bin/sh\n", "~/Docs.AppImage", "~/Docs.AppImage")["id"]);
    catalogUrl = catalog.url("/v1.json");
    signIn();

    const Outcome installed = ostrel({"install", id});
    EXPECT_EQ(installed.code, 1);
    EXPECT_TRUE(installed.err.contains("на цьому місці папка")) << installed.err.toStdString();
    EXPECT_TRUE(json({"status"})["installed"].empty());
    EXPECT_NE(ostrel({"remove", id}).code, 0);
    EXPECT_EQ(test::readFile(home.path() + "/Docs.AppImage/chapter1.txt"), "Розділ перший");
}

TEST_F(CliTest, AnAppThatEndsAtOnceIsToldWithWhatItWrote) {
    test::HttpServer catalog;
    const Json app = serveFirstApp(
        catalog, "#!/bin/sh\necho 'fuse: failed to open /dev/fuse' >&2\necho 'Cannot mount AppImage' >&2\nexit 1\n",
        "~/Apps/Lintra.AppImage");
    const QString id = text(app["id"]), told = text(app["name"]) + " не запустився: fuse: failed to open /dev/fuse";
    catalogUrl = catalog.url("/v1.json");
    signIn();

    const Outcome installed = ostrel({"install", id});
    EXPECT_EQ(installed.code, 5) << installed.err.toStdString();
    EXPECT_TRUE(installed.err.contains(InstallController::kInstalledButNotStarted + told)) << installed.err.toStdString();
    const Outcome launched = ostrel({"launch", id});
    EXPECT_EQ(launched.code, 1);
    EXPECT_TRUE(launched.err.contains(told + " Cannot mount AppImage")) << launched.err.toStdString();
}

// What the catalog, the session and a project index say reaches the terminal
// without control characters: no colours, no cleared screen, no window title,
// no link. --json keeps every character, escaped, and stays valid JSON.
TEST_F(CliTest, OutsideTextReachesTheTerminalWithoutItsControls) {
    const std::string hostile = "\x1b[2J\x1b]0;pwned\x07\x1b[31m\xc2\x9b" "1mТіні\r\nзабутих \x7f\x1b]8;;https://evil.example\x1b\\предків\x1b[0m";
    const QString visible = QStringLiteral("Тіні  забутих предків");

    test::HttpServer catalog;
    Json doc = Json::parse(test::fixtureCatalogText().toStdString());
    for (auto& app : doc["apps"]) app["name"] = hostile;
    catalog.get("/v1.json", test::HttpServer::reply(200, doc.dump()));
    catalog.start();
    catalogUrl = catalog.url("/v1.json");

    auto shared = test::await(SharedStore::open());
    Json session = {{"accessToken", "t"},
                    {"accessTokenExpiresAt", "2099-12-14T13:00:00Z"},
                    {"issuedAt", "2026-12-14T12:00:00Z"},
                    {"profile", {{"id", "u"}, {"email", "olena@example.test"}, {"displayName", hostile}, {"plan", hostile}}}};
    test::await(SessionStore(shared).write(UserSession::fromJsonText(session.dump())));
    QDir().mkpath(shared->root() + "/projects");
    Json index = {{"appId", "lintra"},
                  {"projects", {{{"id", "p1"}, {"title", hostile}, {"kind", hostile}, {"subtitle", hostile},
                                 {"lastOpenedAt", "2026-12-10T10:00:00Z"}}}}};
    test::writeFile(shared->root() + "/projects/lintra.json", QByteArray::fromStdString(index.dump()));

    const auto controls = [](const QString& text) {
        QStringList found;
        for (const QChar c : text)
            if ((c.unicode() < 0x20 && c != '\n') || (c.unicode() >= 0x7F && c.unicode() <= 0x9F))
                found << QString::number(c.unicode(), 16);
        return found.join(' ');
    };
    for (const QStringList& args : {QStringList{"status"}, QStringList{"apps"}, QStringList{"projects"}}) {
        SCOPED_TRACE(args.join(' ').toStdString());
        const Outcome r = ostrel(args);
        EXPECT_EQ(r.code, 0) << r.err.toStdString();
        EXPECT_EQ(controls(r.out + r.err), "");
        EXPECT_TRUE(r.out.contains(visible)) << r.out.toStdString();
        EXPECT_FALSE(r.out.contains("pwned") || r.out.contains("evil.example")) << r.out.toStdString();
    }
    const Outcome launch = ostrel({"launch", "lintra"});
    EXPECT_EQ(launch.code, 1);
    EXPECT_EQ(launch.err, visible + " не встановлено.\n");

    // JSON gives the scripts the characters themselves.
    for (const QStringList& args : {QStringList{"status", "--json"}, QStringList{"projects", "--json"}}) {
        const Outcome r = ostrel(args);
        EXPECT_FALSE(r.out.contains(QChar(0x1b))) << "escaped, as JSON wants";
        EXPECT_TRUE(r.out.contains("\\u001b")) << r.out.toStdString();
    }
    EXPECT_EQ(json({"status"})["user"]["name"].get<std::string>(), hostile);
    EXPECT_EQ(json({"projects"})[0]["title"].get<std::string>(), hostile);
    EXPECT_EQ(json({"apps"})[0]["name"].get<std::string>(), hostile);
}

// A signal while the password is asked gives the terminal its echo back: the
// program ends as the signal says (Ctrl+C as "no password").
TEST_F(CliTest, ASignalAtThePasswordPromptGivesTheEchoBack) {
    // ostrel on a pseudo-terminal of its own; the parent keeps the terminal's
    // other end open to read its settings after the program is gone.
    const char* script = R"(
import os, select, signal, subprocess, sys, termios
cli, signame = sys.argv[1], sys.argv[2]
master, slave = os.openpty()
child = subprocess.Popen([cli, "sign-in", "oksana@example.com"], stdin=slave, stdout=slave, stderr=slave,
                         start_new_session=True)
seen = b""
while "Пароль: ".encode() not in seen:
    if not select.select([master], [], [], 30)[0]:
        sys.exit("no prompt: %r" % seen)
    seen += os.read(master, 4096)
echo = lambda: int(bool(termios.tcgetattr(slave)[3] & termios.ECHO))
before = echo()
child.send_signal(getattr(signal, signame))
status = child.wait(30)
print(before, echo(), status)
)";
    const std::pair<const char*, const char*> cases[] = {{"SIGTERM", "0 1 -15"}, {"SIGHUP", "0 1 -1"}, {"SIGINT", "0 1 2"}};
    for (const auto& [signal, expected] : cases) {
        QProcess python;
        python.setProcessEnvironment(environment());
        python.start("python3", {"-c", script, QStringLiteral(OSTREL_CLI_PATH), signal});
        ASSERT_TRUE(python.waitForFinished(60'000));
        EXPECT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
        EXPECT_EQ(QString::fromUtf8(python.readAllStandardOutput()).trimmed(), expected) << signal;
    }
}

}  // namespace
