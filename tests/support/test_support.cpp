#include "test_support.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#include <unistd.h>
#endif
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

#include <nlohmann/json.hpp>

#include "core/catalog/catalog_repository.h"
#include "core/storage/installed_apps_store.h"
#include "core/storage/shared_store.h"
#include "core/theme/theme_mode.h"

namespace ostrel::test {

bool runUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
    QDeadlineTimer deadline(timeout);
    while (!pred()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QThread::msleep(1);
    }
    return true;
}

std::optional<InstalledFile> fileRecordOf(const QString& path) {
    const std::optional<FileIdentity> identity = fileIdentityOf(path);
    if (!identity) return std::nullopt;
    return InstalledFile{path, *identity, QString()};
}

void runFor(std::chrono::milliseconds duration) {
    QDeadlineTimer deadline(duration);
    while (!deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
}

namespace {
std::optional<QByteArray> take(const char* name) {
    if (!qEnvironmentVariableIsSet(name)) return std::nullopt;
    return qgetenv(name);
}
void restore(const char* name, const std::optional<QByteArray>& v) {
    if (v) qputenv(name, *v);
    else qunsetenv(name);
}
}  // namespace

AsUnprivilegedUser::AsUnprivilegedUser(const QString& opened) {
#ifdef Q_OS_UNIX
    if (::geteuid() != 0) return;
    // Every folder on the way may be passed through (not listed) by others.
    for (QString dir = QFileInfo(opened).absoluteFilePath(); dir != QLatin1String("/"); dir = QFileInfo(dir).path()) {
        struct stat st {};
        if (::stat(QFile::encodeName(dir).constData(), &st) == 0 && S_ISDIR(st.st_mode))
            ::chmod(QFile::encodeName(dir).constData(), (st.st_mode & 07777) | S_IXOTH);
    }
    // For every thread of the process: the C library applies it to all of them.
    constexpr uid_t nobody = 65534;
    switched_ = ::seteuid(nobody) == 0;
    EXPECT_TRUE(switched_) << "cannot act as an unprivileged user";
#else
    Q_UNUSED(opened);
#endif
}

AsUnprivilegedUser::~AsUnprivilegedUser() {
#ifdef Q_OS_UNIX
    if (switched_) EXPECT_EQ(::seteuid(0), 0);
#endif
}

TempHome::TempHome() : oldHome_(take("HOME")), oldProfile_(take("USERPROFILE")) {
    qputenv("HOME", QFile::encodeName(dir_.path()));
    qunsetenv("USERPROFILE");
}

TempHome::~TempHome() {
    restore("HOME", oldHome_);
    restore("USERPROFILE", oldProfile_);
}

QString TempHome::sharedRoot() const {
    return dir_.path() + QStringLiteral("/Library/Application Support/studio.ostrel/shared");
}

int sh(const QString& script, const QStringList& args) {
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedChannels);
    p.start(QStringLiteral("sh"), QStringList{QStringLiteral("-c"), script, QStringLiteral("sh")} + args);
    EXPECT_TRUE(p.waitForFinished(10000)) << "sh timed out: " << script.toStdString();
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    return p.exitCode();
}

bool canActAsAnotherUser() {
#ifdef Q_OS_UNIX
    return ::geteuid() == 0 && !QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty();
#else
    return false;
#endif
}

int shAsAnotherUser(const QString& script, const QStringList& args) {
    const QString id = QString::number(kAnotherUser);
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedChannels);
    p.start(QStringLiteral("setpriv"), QStringList{QStringLiteral("--reuid=") + id, QStringLiteral("--regid=") + id,
                                                  QStringLiteral("--clear-groups"), QStringLiteral("sh"),
                                                  QStringLiteral("-c"), script, QStringLiteral("sh")} +
                                           args);
    EXPECT_TRUE(p.waitForFinished(10000)) << "setpriv timed out: " << script.toStdString();
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    return p.exitCode();
}

QByteArray readFile(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll();
}

QString sha256Hex(const std::string& bytes) {
    return QString::fromLatin1(
        QCryptographicHash::hash(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())),
                                 QCryptographicHash::Sha256)
            .toHex());
}

QByteArray fixtureCatalogText() { return readFile(QStringLiteral(":/test/catalog.json")); }

std::string fixtureCatalogWithLintra(const std::string& version) {
    nlohmann::json doc = nlohmann::json::parse(fixtureCatalogText().toStdString());
    doc["apps"][0]["platforms"]["linux"]["installedAppPath"] = "~/apps/lintra.AppImage";
    doc["apps"][0]["platforms"]["linux"]["version"] = version;
    return doc.dump();
}

std::shared_ptr<ProviderContainer> updatesContainer(const QString& url, const QString& cacheDir,
                                                    std::shared_ptr<PreferenceStore> preferences,
                                                    std::vector<Override> more) {
    std::vector<Override> overrides{
        installedAppsStoreProvider.overrideWithValue(std::make_shared<InstalledAppsStore>(std::move(preferences))),
        currentOsProvider.overrideWithValue(OsFamily::linux),
        catalogSourceProvider.overrideWithValue(RemoteCatalog{QUrl(url)}),
        catalogRepositoryProvider.overrideWithValue(
            std::make_shared<CatalogRepository>([cacheDir]() -> QCoro::Task<QString> { co_return cacheDir; })),
    };
    for (Override& o : more) overrides.push_back(std::move(o));
    return std::make_shared<ProviderContainer>(std::move(overrides));
}

std::shared_ptr<ProviderContainer> hubContainer(const HubParts& parts, std::vector<Override> more) {
    const QString cache = parts.cacheDir;
    std::shared_ptr<PreferenceStore> preferences = parts.preferences;
    std::vector<Override> overrides{
        installedAppsStoreProvider.overrideWithValue(std::make_shared<InstalledAppsStore>(preferences)),
        sharedStoreProvider.overrideWithValue(parts.shared),
        themeModeProvider.overrideWith([preferences](Ref&) { return std::make_shared<ThemeModeController>(preferences); }),
        catalogSourceProvider.overrideWithValue(RemoteCatalog{QUrl(parts.catalogUrl)}),
        catalogRepositoryProvider.overrideWithValue(
            std::make_shared<CatalogRepository>([cache]() -> QCoro::Task<QString> { co_return cache; })),
    };
    for (Override& o : more) overrides.push_back(std::move(o));
    return std::make_shared<ProviderContainer>(std::move(overrides));
}

void writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    f.write(bytes);
}

namespace {
// What a test may set to make a stand-in fail or answer otherwise.
constexpr const char* kStandInSettings[] = {"STANDIN_OPEN_FAIL", "STANDIN_CODESIGN_INVALID", "STANDIN_CODESIGN_TEAM"};
}  // namespace

MacTools::MacTools() : oldPath_(take("PATH")) {
    qputenv("PATH", QByteArray(OSTREL_STANDINS_DIR) + ":" + oldPath_.value_or("/usr/bin:/bin"));
    qputenv("STANDIN_LOG", QFile::encodeName(dir_.filePath("calls.log")));
    for (const char* name : kStandInSettings) qunsetenv(name);
}

MacTools::~MacTools() {
    restore("PATH", oldPath_);
    qunsetenv("STANDIN_LOG");
    for (const char* name : kStandInSettings) qunsetenv(name);
}

QStringList MacTools::calls() const {
    return QString::fromUtf8(readFile(dir_.filePath("calls.log"))).split('\n', Qt::SkipEmptyParts);
}

void packImage(const QString& folder, const QString& image) {
    ASSERT_EQ(sh("tar -cf \"$1\" -C \"$2\" .", {image, folder}), 0);
}

}  // namespace ostrel::test
