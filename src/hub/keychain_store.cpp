#include "keychain_store.h"

#include <coroutine>

#include <qt6keychain/keychain.h>

#include "core/common/log.h"

namespace ostrel {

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
#if defined(Q_OS_MACOS)
    // The keychain is always there on macOS: an error it did not map (a
    // locked keychain, a program signed by someone else) is a real one.
    return e == QKeychain::NoBackendAvailable || e == QKeychain::NotImplemented;
#else
    return e == QKeychain::NoBackendAvailable || e == QKeychain::NotImplemented || e == QKeychain::OtherError;
#endif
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
        // A run without a keyring may have left the item in the file.
        if (job->error() == QKeychain::EntryNotFound) co_return co_await fallback_->read(key);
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
        if (job->error() == QKeychain::NoError) {
            // An older copy in the file must not outlive the keyring's.
            co_await fallback_->remove(key);
            co_return;
        }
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
        if (job->error() == QKeychain::NoError || job->error() == QKeychain::EntryNotFound) {
            co_await fallback_->remove(key);
            co_return;
        }
        if (!noKeyring(job->error())) throw SecureStoreError(job->errorString().toStdString());
        switchToFallback(job->errorString());
    }
    co_await fallback_->remove(key);
}

}  // namespace ostrel
