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

class SecureStoreError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace ostrel
