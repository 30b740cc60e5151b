#include "secure_store.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <qt6keychain/keychain.h>

#include "core/common/files.h"
#include "core/common/log.h"

namespace ostrel {

QCoro::Task<std::optional<QString>> InMemorySecureStore::read(QString key) {
    const auto it = values_.find(key);
    co_return it == values_.end() ? std::nullopt : std::optional<QString>(*it);
}

QCoro::Task<> InMemorySecureStore::write(QString key, QString value) {
    values_.insert(key, value);
    co_return;
}

QCoro::Task<> InMemorySecureStore::remove(QString key) {
    values_.remove(key);
    co_return;
}

// --- file ---------------------------------------------------------------------

FileSecureStore::FileSecureStore(QString folder) : folder_(std::move(folder)) {}

QString FileSecureStore::defaultFolder() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/OstrelCentre/secure");
}

QString FileSecureStore::pathOf(const QString& key) const {
    // Keys are our own constants; keep them to a safe file name all the same.
    QString name;
    for (const QChar c : key) name += (c.isLetterOrNumber() || c == '.' || c == '_') ? c : QChar('_');
    return folder_ + QLatin1Char('/') + name;
}

QCoro::Task<std::optional<QString>> FileSecureStore::read(QString key) {
    QFile f(pathOf(key));
    if (!f.open(QIODevice::ReadOnly)) co_return std::nullopt;
    co_return QString::fromUtf8(f.readAll());
}

QCoro::Task<> FileSecureStore::write(QString key, QString value) {
    ensureDirectory(folder_);
    QFile::setPermissions(folder_, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    writeFileAtomically(pathOf(key), value.toUtf8(), /*ownerOnly=*/true);
    co_return;
}

QCoro::Task<> FileSecureStore::remove(QString key) {
    QFile f(pathOf(key));
    if (f.exists() && !f.remove()) throw FileSystemError("cannot remove " + f.fileName().toStdString());
    co_return;
}

// --- platform -----------------------------------------------------------------

namespace {

// Starts a keychain job and resumes, on the event loop, once it has finished.
struct JobRun {
    QKeychain::Job* job;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> h) {
        job->setAutoDelete(false);
        QObject::connect(job, &QKeychain::Job::finished, job, [h] { h.resume(); }, Qt::QueuedConnection);
        job->start();
    }
    void await_resume() const noexcept {}
};

// Only a keyring that does not answer sends the secret to the file; a refusal
// (the user or the system denied access) stays an error.
bool noKeyring(QKeychain::Error e) {
    return e == QKeychain::NoBackendAvailable || e == QKeychain::NotImplemented || e == QKeychain::OtherError;
}

}  // namespace

PlatformSecureStore::PlatformSecureStore(QString service, std::unique_ptr<SecureStore> fallback)
    : service_(std::move(service)), fallback_(std::move(fallback)) {}

PlatformSecureStore::~PlatformSecureStore() = default;

void PlatformSecureStore::switchToFallback(const QString& reason) {
    if (useFallback_) return;
    useFallback_ = true;
    logLine(QStringLiteral("[SecureStore] no keyring available (%1); using an owner-only file").arg(reason));
}

QCoro::Task<std::optional<QString>> PlatformSecureStore::read(QString key) {
    if (!useFallback_) {
        auto* job = new QKeychain::ReadPasswordJob(service_);
        job->setKey(key);
        std::unique_ptr<QKeychain::Job> owned(job);
        co_await JobRun{job};
        if (job->error() == QKeychain::NoError) co_return job->textData();
        if (job->error() == QKeychain::EntryNotFound) co_return std::nullopt;
        if (!noKeyring(job->error())) throw SecureStoreError(job->errorString().toStdString());
        switchToFallback(job->errorString());
    }
    co_return co_await fallback_->read(key);
}

QCoro::Task<> PlatformSecureStore::write(QString key, QString value) {
    if (!useFallback_) {
        auto* job = new QKeychain::WritePasswordJob(service_);
        job->setKey(key);
        job->setTextData(value);
        std::unique_ptr<QKeychain::Job> owned(job);
        co_await JobRun{job};
        if (job->error() == QKeychain::NoError) co_return;
        if (!noKeyring(job->error())) throw SecureStoreError(job->errorString().toStdString());
        switchToFallback(job->errorString());
    }
    co_await fallback_->write(key, value);
}

QCoro::Task<> PlatformSecureStore::remove(QString key) {
    if (!useFallback_) {
        auto* job = new QKeychain::DeletePasswordJob(service_);
        job->setKey(key);
        std::unique_ptr<QKeychain::Job> owned(job);
        co_await JobRun{job};
        if (job->error() == QKeychain::NoError || job->error() == QKeychain::EntryNotFound) co_return;
        if (!noKeyring(job->error())) throw SecureStoreError(job->errorString().toStdString());
        switchToFallback(job->errorString());
    }
    co_await fallback_->remove(key);
}

}  // namespace ostrel
