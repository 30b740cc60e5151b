#pragma once

#include <memory>
#include <optional>

#include <QHash>
#include <QString>
#include <qcoro/qcorotask.h>

namespace ostrel {

// Secrets private to the user that survive restarts.
class SecureStore {
public:
    virtual ~SecureStore() = default;
    virtual QCoro::Task<std::optional<QString>> read(QString key) = 0;
    virtual QCoro::Task<> write(QString key, QString value) = 0;
    virtual QCoro::Task<> remove(QString key) = 0;  // a missing item is not an error
};

// For tests.
class InMemorySecureStore : public SecureStore {
public:
    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<> write(QString key, QString value) override;
    QCoro::Task<> remove(QString key) override;
    bool contains(const QString& key) const { return values_.contains(key); }

private:
    QHash<QString, QString> values_;
};

// One owner-only (0600) file per item in an owner-only folder.
class FileSecureStore : public SecureStore {
public:
    explicit FileSecureStore(QString folder);
    // The app's per-user config folder + "secure".
    static QString defaultFolder();

    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<> write(QString key, QString value) override;
    QCoro::Task<> remove(QString key) override;

private:
    QString pathOf(const QString& key) const;
    QString folder_;
};

// The platform's credential store (Keychain, Secret Service, Credential
// Manager). When no keyring answers, as on a headless Linux machine, it uses
// the file store for the rest of the run and says so once in the log.
class PlatformSecureStore : public SecureStore {
public:
    PlatformSecureStore(QString service, std::unique_ptr<SecureStore> fallback);
    ~PlatformSecureStore() override;

    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<> write(QString key, QString value) override;
    QCoro::Task<> remove(QString key) override;

    bool usingFallback() const { return useFallback_; }

private:
    void switchToFallback(const QString& reason);
    QString service_;
    std::unique_ptr<SecureStore> fallback_;
    bool useFallback_ = false;
};

class SecureStoreError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace ostrel
