/*
 * Starts the development server over a temporary data folder and speaks to it through the hub's
 * own repositories, download manager and install controller, with plain HTTP requests where the
 * exact bytes matter. Accounts, signatures, digests, ranges and block maps are checked separately
 * before the last test joins download, install, launch and removal. Tests steer the server by
 * posting to its /dev/ paths; a switch acts on the requests after it, so it has to come before the
 * load or install it is meant for. An empty url() means the server did not start, hence the early
 * asserts.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <QCryptographicHash>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <qcoro/qcoronetworkreply.h>

#include "core/auth/auth_repository.h"
#include "core/catalog/catalog_repository.h"
#include "core/auth/secure_store.h"
#include "core/auth/session_store.h"
#include "core/storage/preference_store.h"
#include "core/download/block_map.h"
#include "core/download/download_manager.h"
#include "core/installer/install_controller.h"
#include "core/storage/installed_apps_store.h"
#include "core/storage/shared_store.h"
#include "core/updates/version.h"
#include "support/dev_server.h"
#include "support/signing_key.h"
#include "support/test_support.h"

using namespace ostrel;
using namespace std::chrono_literals;

namespace {

using test::DevServer;
using test::httpPost;

// Follows one account through its tokens. Signing in with an unknown address creates the account,
// and the display name is made from the part before the "@". Each sign-in and each refresh gives a
// new access token, while a refresh keeps the refresh token it was made with.
TEST(DevServer, AccountLifecycleOverRealHttp) {
    test::TempHome home;
    QTemporaryDir data;
    DevServer server(data.path());
    ASSERT_FALSE(server.url().isEmpty());

    auto shared = test::await(SharedStore::open());
    auto secure = std::make_shared<InMemorySecureStore>();
    auto sessions = std::make_shared<SessionStore>(shared);
    AuthRepository repo(std::make_shared<InMemoryPreferenceStore>(), secure, sessions,
                        AuthConfig{QUrl(server.url() + "/api/v1/auth"), 2s, 5s});

    const UserSession registered = test::await(repo.signIn("taras.shevchenko@example.com", "kobzar-1814"));
    EXPECT_EQ(registered.profile.displayName, "Taras Shevchenko");
    EXPECT_EQ(registered.profile.plan, "Free");
    ASSERT_TRUE(registered.refreshToken);

    const QByteArray accounts = test::readFile(data.filePath("accounts.json"));
    EXPECT_TRUE(accounts.contains("taras.shevchenko@example.com"));
    EXPECT_FALSE(accounts.contains("kobzar-1814")) << "password stored in the clear";

    // The address differs from the first only in its capitals and still leads to the same profile,
    // so no second account appears.
    const UserSession again = test::await(repo.signIn("Taras.Shevchenko@example.com", "kobzar-1814"));
    EXPECT_NE(again.accessToken, registered.accessToken);
    EXPECT_EQ(again.profile.id, registered.profile.id);

    // FAIL() leaves the test if no exception comes; an exception of another type is not caught
    // here and fails the test as well.
    try {
        test::await(repo.signIn("taras.shevchenko@example.com", "wrong"));
        FAIL() << "a wrong password signed in";
    } catch (const AuthException& e) {
        EXPECT_EQ(e.message(), "Невірний пароль");
    }

    const auto refreshed = test::await(repo.refresh());
    ASSERT_TRUE(refreshed);
    EXPECT_NE(refreshed->accessToken, again.accessToken);
    EXPECT_EQ(refreshed->refreshToken, again.refreshToken);
    // The refreshed token must also reach the shared session file, not just the caller.
    EXPECT_EQ(sessions->readNow()->accessToken, refreshed->accessToken);

    // Taken before signing out, so that the old refresh token can be put back afterwards. The
    // refresh then has a token to send, and its empty result comes from the server's refusal, not
    // from an empty store.
    const auto privateCopy = test::await(secure->read("ostrel.private_session"));
    test::await(repo.signOut());
    EXPECT_FALSE(QFile::exists(sessions->file()));
    // The signed-out refresh token is revoked on the server.
    test::await(secure->write("ostrel.private_session", *privateCopy));
    EXPECT_EQ(test::await(repo.refresh()), std::nullopt);
}

TEST(DevServer, AccountsAndTheirSessionsSurviveARestart) {
    test::TempHome home;
    QTemporaryDir data;
    auto shared = test::await(SharedStore::open());
    auto secure = std::make_shared<InMemorySecureStore>();
    auto sessions = std::make_shared<SessionStore>(shared);
    {
        // The block ends the first server before the second starts over the same folder. The
        // secure store and the sessions live outside it, so the new repository finds the old
        // refresh token.
        DevServer server(data.path());
        AuthRepository repo(std::make_shared<InMemoryPreferenceStore>(), secure, sessions,
                            AuthConfig{QUrl(server.url() + "/api/v1/auth"), 2s, 5s});
        test::await(repo.signIn("lesia@example.com", "contra-spem"));
    }
    DevServer restarted(data.path());
    ASSERT_FALSE(restarted.url().isEmpty()) << "the server starts again over its own data";
    // Built from the new url(), since the restarted server need not listen on the same port.
    AuthRepository repo(std::make_shared<InMemoryPreferenceStore>(), secure, sessions,
                        AuthConfig{QUrl(restarted.url() + "/api/v1/auth"), 2s, 5s});
    EXPECT_TRUE(test::await(repo.refresh()).has_value());
}

// url is taken by value because a coroutine may run on after the caller's argument is gone. The
// reply is declared after the manager and so destroyed before it. The status is not looked at: an
// error page comes back like any body, and callers find out by comparing.
QCoro::Task<QByteArray> httpGet(QString url) {
    QNetworkAccessManager network;
    std::unique_ptr<QNetworkReply> reply(network.get(QNetworkRequest(QUrl(url))));
    co_await qCoro(reply.get()).waitForFinished();
    co_return reply->readAll();
}

// A GET with a Range header: the status, the content type and the body.
struct RangeAnswer {
    // Stays 0 when no HTTP answer arrived, as the missing attribute converts to 0.
    int status = 0;
    QByteArray type, body;
};
// ranges is the part after "bytes=", with both ends included: "5-14" asks for ten bytes, and
// "0-9,20-29" for two pieces in one answer.
QCoro::Task<RangeAnswer> rangeGet(QString url, QByteArray ranges) {
    QNetworkAccessManager network;
    QNetworkRequest request{QUrl(url)};
    request.setRawHeader("Range", "bytes=" + ranges);
    std::unique_ptr<QNetworkReply> reply(network.get(request));
    co_await qCoro(reply.get()).waitForFinished();
    co_return RangeAnswer{reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(),
                          reply->rawHeader("Content-Type"), reply->readAll()};
}


// A catalog repository whose cache lives in the test's data folder.
std::shared_ptr<CatalogRepository> repositoryIn(const QTemporaryDir& data, CatalogTrust trust = {}) {
    // The folder is made when the repository asks for it. QTemporaryDir deletes its content when
    // it goes, so data has to outlive the repository. Two repositories over the same data share a
    // cache. With the default trust no key is named, and unsigned catalogs are accepted.
    return std::make_shared<CatalogRepository>(
        [dir = data.filePath("cache")]() -> QCoro::Task<QString> {
            QDir().mkpath(dir);
            co_return dir;
        },
        15s, std::move(trust));
}

// With a signing key the development server signs each edition of its
// catalog; the hub requiring signatures takes them, and refuses the same
// document when it trusts another key.
TEST(DevServer, SignsItsCatalogWithTheKeyItIsGiven) {
    test::TempHome home;
    QTemporaryDir data;
    const test::SigningKey key, stranger;
    DevServer server(data.path(), {"--catalog-key", key.pem()});
    ASSERT_FALSE(server.url().isEmpty());
    const RemoteCatalog remote{QUrl(server.url() + "/v1.json")};

    auto trusting = repositoryIn(data, CatalogTrust{{key.publicKey()}, true});
    // Both editions are loaded through one repository, which shows that the signature changes
    // along with the document.
    for (const char* edition : {"initial", "newer"}) {
        SCOPED_TRACE(edition);
        test::await(httpPost(server.url() + "/dev/catalog/" + edition));
        EXPECT_GE(test::await(trusting->load(remote)).apps.size(), 3);
        // A cached copy would also have enough apps; the origin proves that this edition came from
        // the server and passed the check.
        EXPECT_EQ(trusting->lastOrigin().kind, CatalogOrigin::Kind::network);
    }

    // A folder of its own, so the refusal cannot be masked by the copy that the trusting
    // repository has cached.
    QTemporaryDir otherData;
    auto suspicious = repositoryIn(otherData, CatalogTrust{{stranger.publicKey()}, false});
    EXPECT_THROW(test::await(suspicious->load(remote)), std::exception);

    // Without a key there is no signature: taken only by a hub that trusts no key.
    QTemporaryDir unsignedData;
    DevServer unsignedServer(unsignedData.path());
    const RemoteCatalog unsignedRemote{QUrl(unsignedServer.url() + "/v1.json")};
    EXPECT_GE(test::await(repositoryIn(unsignedData)->load(unsignedRemote)).apps.size(), 3);
    // Naming a key is enough to refuse an unsigned catalog, whether or not signatures are
    // required. Each round has an empty cache, so there is nothing to fall back on.
    for (const bool requireSigned : {false, true}) {
        QTemporaryDir requiringData;
        auto requiring = repositoryIn(requiringData, CatalogTrust{{key.publicKey()}, requireSigned});
        EXPECT_THROW(test::await(requiring->load(unsignedRemote)), std::exception);
    }
}

TEST(DevServer, ServesACatalogWhoseArtefactsMatchTheirDigests) {
    test::TempHome home;
    QTemporaryDir data;
    DevServer server(data.path());
    ASSERT_FALSE(server.url().isEmpty());
    auto repository = repositoryIn(data);
    const Catalog initial = test::await(repository->load(RemoteCatalog{QUrl(server.url() + "/v1.json")}));
    ASSERT_GE(initial.apps.size(), 3);
    int installable = 0, webOnly = 0;
    for (const AppEntry& app : initial.apps) {
        const auto linux = app.releaseFor(OsFamily::linux);
        // An app without a Linux release must at least open on the web; exactly one in the catalog
        // is like that.
        if (!linux) {
            EXPECT_TRUE(app.hasWeb()) << app.id.toStdString();
            ++webOnly;
            continue;
        }
        ++installable;
        ASSERT_TRUE(app.releaseFor(OsFamily::macos));
        const QByteArray artefact = test::await(httpGet(linux->downloadUrl));
        EXPECT_EQ(artefact.size(), linux->sizeBytes);
        // toHex() gives lower-case digits and the comparison is exact, so the catalog has to write
        // its digests in lower case too.
        EXPECT_EQ(QCryptographicHash::hash(artefact, QCryptographicHash::Sha256).toHex(), linux->sha256.toLatin1());
    }
    EXPECT_GE(installable, 2);
    EXPECT_EQ(webOnly, 1);
    EXPECT_TRUE(std::any_of(initial.upcoming.begin(), initial.upcoming.end(), [](auto& u) { return u.waitlistUrl.has_value(); }));
    EXPECT_TRUE(std::any_of(initial.upcoming.begin(), initial.upcoming.end(), [](auto& u) { return !u.waitlistUrl; }));

    // The Linux artefact is a real program.
    const auto tamrin = initial.apps[0].releaseFor(OsFamily::linux);
    const QString program = home.path() + "/tamrin.AppImage";
    test::writeFile(program, test::await(httpGet(tamrin->downloadUrl)));
    // Run through sh, so the file needs no executable bit. HOME points into the temporary home,
    // where the program leaves a marker file holding its version, and that is compared with the
    // catalog's.
    EXPECT_EQ(test::sh("HOME=\"$1\" DISPLAY= sh \"$2\"", {home.path(), program}), 0);
    EXPECT_EQ(test::readFile(home.path() + "/.local/share/ostrel/launched/tamrin").trimmed(), tamrin->version.toUtf8());

    test::await(httpPost(server.url() + "/dev/catalog/newer"));
    const Catalog newer = test::await(repository->load(RemoteCatalog{QUrl(server.url() + "/v1.json")}));
    EXPECT_TRUE(isNewerVersion(newer.apps[0].releaseFor(OsFamily::linux)->version, tamrin->version));
}

// Its switches take a bare POST, as `curl -X POST URL` sends it: no body, no length.
TEST(DevServer, ASwitchTakesAPostWithoutABody) {
    QTemporaryDir data;
    DevServer server(data.path());
    ASSERT_FALSE(server.url().isEmpty());
    const QUrl base(server.url());
    QTcpSocket socket;
    socket.connectToHost(base.host(), static_cast<quint16>(base.port()));
    ASSERT_TRUE(socket.waitForConnected(5000));
    // Written by hand so that neither a body nor a Content-Length header goes along. The empty
    // line at the end closes the headers, and the server has to answer without waiting for more.
    socket.write("POST /dev/catalog/newer HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    // The status line may arrive in pieces, so reading goes on until its line end. If nothing
    // comes for five seconds the loop stops and the check below fails on what there is.
    QByteArray answer;
    while (!answer.contains("\r\n") && socket.waitForReadyRead(5000)) answer += socket.readAll();
    EXPECT_TRUE(answer.startsWith("HTTP/1.1 204")) << answer.toStdString();
    const Catalog newer = test::await(repositoryIn(data)->load(RemoteCatalog{QUrl(server.url() + "/v1.json")}));
    EXPECT_EQ(newer.apps[0].releaseFor(OsFamily::linux)->version, "2.5.0") << "the switch took effect";
}

TEST(DevServer, ArtefactsAnswerRangesAndHaveTheirBlockMaps) {
    QTemporaryDir data;
    DevServer server(data.path());
    ASSERT_FALSE(server.url().isEmpty());
    const Catalog catalog = test::await(repositoryIn(data)->load(RemoteCatalog{QUrl(server.url() + "/v1.json")}));
    const auto release = catalog.apps[0].releaseFor(OsFamily::linux);
    ASSERT_TRUE(release && release->blockMapUrl && release->blockMapSha256);
    const QByteArray artefact = test::await(httpGet(release->downloadUrl));
    const QByteArray mapBytes = test::await(httpGet(*release->blockMapUrl));
    // The map's digest stands in the catalog, so the map is checked against it before it is
    // decoded, as the artefact is elsewhere.
    EXPECT_EQ(QCryptographicHash::hash(mapBytes, QCryptographicHash::Sha256).toHex(),
              release->blockMapSha256->toLatin1());
    const BlockMap map = BlockMap::decode(mapBytes);
    EXPECT_EQ(map.fileSize, release->sizeBytes);

    const RangeAnswer one = test::await(rangeGet(release->downloadUrl, "5-14"));
    EXPECT_EQ(one.status, 206);
    EXPECT_EQ(one.body, artefact.mid(5, 10));
    // Two ranges come back as one multipart body, with a Content-Range header before each piece
    // that also names the full size.
    const RangeAnswer two = test::await(rangeGet(release->downloadUrl, "0-9,20-29"));
    EXPECT_EQ(two.status, 206);
    EXPECT_TRUE(two.type.startsWith("multipart/byteranges")) << two.type.toStdString();
    EXPECT_TRUE(two.body.contains("Content-Range: bytes 0-9/" + QByteArray::number(release->sizeBytes)));
    EXPECT_TRUE(two.body.contains(artefact.mid(0, 10)));
    EXPECT_TRUE(two.body.contains(artefact.mid(20, 10)));
}

// The whole road on Linux against the development server: download, verify,
// install, launch, record, remove; then the faults it can be told to show.
TEST(DevServer, AnAppIsInstalledLaunchedAndRemovedThroughTheController) {
    test::TempHome home;
    QTemporaryDir data;
    DevServer server(data.path());
    ASSERT_FALSE(server.url().isEmpty());
    auto repository = repositoryIn(data);
    const Catalog catalog = test::await(repository->load(RemoteCatalog{QUrl(server.url() + "/v1.json")}));
    const AppEntry app = catalog.apps[0];
    const PlatformRelease release = *app.releaseFor(OsFamily::linux);
    // mid(1) drops the first character of the path, so that "~/x", for example, becomes "/x" below
    // the temporary home.
    const QString installed = home.path() + release.installedAppPath.mid(1);
    const QString downloads = data.filePath("downloads");
    // The three callbacks return the same folder, so whatever a download leaves behind can be
    // looked for in one place at the end.
    DownloadFolders folders{[downloads]() -> std::optional<QString> { return downloads; },
                            [downloads] { return downloads; }, [downloads] { return downloads; }};
    ProviderContainer container({
        osDetectorProvider.overrideWithValue(std::make_shared<const test::FixedOs>(OsFamily::linux)),
        installedAppsStoreProvider.overrideWithValue(
            std::make_shared<InstalledAppsStore>(std::make_shared<InMemoryPreferenceStore>())),
        downloadManagerProvider.overrideWithValue(
            std::make_shared<DownloadManager>(folders, 60s, RetryPolicy{2, std::chrono::milliseconds(10)})),
    });
    auto watching = container.listen(installControllerProvider(app), [](const InstallState&) {});
    InstallController& controller = container.notifier(installControllerProvider(app));
    // Reads the state anew at each call, so the checks see it as it stands after the step before
    // them.
    const auto state = [&] { return container.read(installControllerProvider(app)); };

    test::await(controller.startInstall());
    EXPECT_EQ(state(), InstallState(InstallIdle{true, release.version, false}));
    EXPECT_TRUE(QFileInfo(installed).isExecutable());
    // The started program writes this file in its own time, and startInstall() does not wait for
    // that, so the test polls for it until it holds the version.
    const QString marker = home.path() + "/.local/share/ostrel/launched/" + app.id;
    ASSERT_TRUE(test::runUntil([&] { return test::readFile(marker).trimmed() == release.version.toUtf8(); }))
        << "the installed program was started";
    EXPECT_EQ(container.read(installedAppsStoreProvider)->readAll().find(app.id)->version, release.version);

    test::await(controller.uninstall());
    EXPECT_FALSE(QFileInfo::exists(installed));
    EXPECT_TRUE(container.read(installedAppsStoreProvider)->readAll().isEmpty());
    EXPECT_EQ(state(), InstallState(InstallIdle{false, std::nullopt, false}));

    // The fault switches are addressed by the artefact's file name, the last part of its download
    // URL.
    const QString file = QUrl(release.downloadUrl).fileName();
    // Each fault is set over the one before and must end in its own message. A failed install does
    // not block the next: startInstall() is called again straight from the failure state.
    const std::pair<const char*, QString> faults[] = {
        {"404", "Помилка завантаження: сервер відповів кодом 404 (Not Found)"},
        {"500", "Помилка завантаження: сервер відповів кодом 500 (Internal Server Error)"},
        {"drop", "Помилка завантаження: сервер обірвав зʼєднання"},
    };
    for (const auto& [fault, message] : faults) {
        test::await(httpPost(server.url() + "/dev/fault/" + fault + "/" + file));
        test::await(controller.startInstall());
        ASSERT_TRUE(std::holds_alternative<InstallFailure>(state())) << fault;
        EXPECT_EQ(std::get<InstallFailure>(state()).message, message) << fault;
    }
    // The download itself succeeds here and the check afterwards refuses it. The expected digest
    // is the catalog's; the received one is left open by startsWith(), as the test does not know
    // what bytes were served.
    test::await(httpPost(server.url() + "/dev/fault/wrong-digest/" + file));
    test::await(controller.startInstall());
    ASSERT_TRUE(std::holds_alternative<InstallFailure>(state()));
    EXPECT_TRUE(std::get<InstallFailure>(state()).message.startsWith("Контрольна сума не збігається. Очікувано: " +
                                                                      release.sha256 + ". Отримано: "));
    EXPECT_FALSE(QFileInfo::exists(installed));
    // Nothing is there: no partial file, no unverified one, and the download
    // of the app removed before went with it.
    EXPECT_EQ(QDir(downloads + "/OstrelCentre/downloads").entryList(QDir::Files | QDir::Hidden), QStringList{});

    // Clears the wrong digest first, since otherwise the resumed download would complete and then
    // be refused as before.
    test::await(httpPost(server.url() + "/dev/fault/none/" + file));
    // Two answers in a row cut after 100 bytes: the download resumes twice and completes.
    test::await(httpPost(server.url() + "/dev/drop/100/2/" + file));
    // The retry policy above allows two retries: the first attempt and the first retry are cut,
    // and the second retry brings the rest. The digest is still checked over the joined pieces, so
    // a mistake in resuming would end in a failure.
    test::await(controller.startInstall());
    EXPECT_EQ(state(), InstallState(InstallIdle{true, release.version, false}));
}

}  // namespace
