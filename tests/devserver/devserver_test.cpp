#include <gtest/gtest.h>

#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "core/auth/auth_repository.h"
#include "core/auth/secure_store.h"
#include "core/auth/session_store.h"
#include "core/storage/preference_store.h"
#include "core/sync/shared_store.h"
#include "support/test_support.h"

using namespace ostrel;
using namespace std::chrono_literals;

namespace {

// The real development server as a child process.
class DevServer {
public:
    explicit DevServer(const QString& dataDir) {
        process_.setProcessChannelMode(QProcess::SeparateChannels);
        process_.start(QStringLiteral(DEVSERVER_PATH), {"--data", dataDir});
        process_.waitForStarted();
        const QRegularExpression listening("listening on (http://127\\.0\\.0\\.1:\\d+)");
        QString out;
        while (!listening.match(out).hasMatch() && process_.waitForReadyRead(5000))
            out += QString::fromUtf8(process_.readAllStandardOutput());
        url_ = listening.match(out).captured(1);
    }
    ~DevServer() {
        process_.terminate();
        process_.waitForFinished(3000);
    }
    QString url() const { return url_; }

private:
    QProcess process_;
    QString url_;
};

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

    const UserSession again = test::await(repo.signIn("Taras.Shevchenko@example.com", "kobzar-1814"));
    EXPECT_NE(again.accessToken, registered.accessToken);
    EXPECT_EQ(again.profile.id, registered.profile.id);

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
    EXPECT_EQ(sessions->readNow()->accessToken, refreshed->accessToken);

    const auto privateCopy = test::await(secure->read("ostrel.private_session"));
    test::await(repo.signOut());
    EXPECT_FALSE(QFile::exists(sessions->file()));
    // The signed-out refresh token is revoked on the server.
    test::await(secure->write("ostrel.private_session", *privateCopy));
    EXPECT_EQ(test::await(repo.refresh()), std::nullopt);
}

}  // namespace
