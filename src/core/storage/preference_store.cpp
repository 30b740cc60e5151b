#include "preference_store.h"

#include <chrono>
#include <stdexcept>

#include <QDir>
#include <QFileInfo>
#include <QLockFile>
#include <QSettings>
#include <QThread>
#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>

namespace ostrel {

namespace {
void syncOrThrow(QSettings& settings) {
    settings.sync();
    if (settings.status() != QSettings::NoError) {
        throw std::runtime_error("could not store preferences in " +
                                 settings.fileName().toStdString());
    }
}
}  // namespace

std::optional<QString> InMemoryPreferenceStore::getString(const QString& key) const {
    const auto it = values_.find(key);
    if (it == values_.end()) return std::nullopt;
    return *it;
}

QCoro::Task<> InMemoryPreferenceStore::setString(QString key, QString value) {
    values_.insert(key, value);
    ++writes_;
    co_return;
}

QCoro::Task<> InMemoryPreferenceStore::remove(QString key) {
    values_.remove(key);
    ++writes_;
    co_return;
}

SettingsPreferenceStore::SettingsPreferenceStore(std::unique_ptr<QSettings> settings)
    : settings_(std::move(settings)) {
    for (const QString& key : settings_->allKeys()) values_.insert(key, settings_->value(key));
}

SettingsPreferenceStore::~SettingsPreferenceStore() = default;

QCoro::Task<std::shared_ptr<SettingsPreferenceStore>> SettingsPreferenceStore::open(QString iniPath) {
    auto settings = iniPath.isEmpty()
                        ? std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope,
                                                      QStringLiteral("studio.ostrel"),
                                                      QStringLiteral("OstrelCentre"))
                        : std::make_unique<QSettings>(iniPath, QSettings::IniFormat);
    co_return std::shared_ptr<SettingsPreferenceStore>(
        new SettingsPreferenceStore(std::move(settings)));
}

std::optional<QString> SettingsPreferenceStore::getString(const QString& key) const {
    const auto it = values_.find(key);
    if (it == values_.end()) return std::nullopt;
    // INI files keep no types; a list or a number written by other means is not text.
    if (it->typeId() != QMetaType::QString) {
        throw std::runtime_error("preference \"" + key.toStdString() + "\" does not hold text");
    }
    return it->toString();
}

QCoro::Task<> PreferenceStore::update(QString key, Change change) {
    const std::optional<QString> next = change(getString(key));
    if (next) co_await setString(key, *next);
    else co_await remove(key);
}

QString SettingsPreferenceStore::filePath() const { return settings_->fileName(); }

std::optional<QString> SettingsPreferenceStore::readLatest(const QString& key) {
    settings_->sync();  // takes in what other processes wrote since
    if (settings_->contains(key)) values_.insert(key, settings_->value(key));
    else values_.remove(key);
    return getString(key);
}

QCoro::Task<> SettingsPreferenceStore::update(QString key, Change change) {
    struct Outcome {
        std::optional<QString> next;
        std::exception_ptr error;
    };
    // On a worker thread: the flush that makes the write last can wait long
    // behind other large writes (a download, an installation), and the window
    // must keep drawing meanwhile. A QSettings of its own there, on the same
    // file; our own lock, since QSettings locks its file only for each sync,
    // not around a read and the write that follows it. Named first: g++ 12
    // mishandles a lambda inside a co_await operand.
    // Opened exactly as the store's own: an INI file by its path; the native
    // store by its scope and names, never by the file behind it, so every read
    // and write goes through the system's own preference cache (on macOS a
    // plist opened by path is another identity than the cached domain).
    auto work = [file = settings_->fileName(), format = settings_->format(), scope = settings_->scope(),
                 organization = settings_->organizationName(), application = settings_->applicationName(), key,
                 change] {
        try {
            QDir().mkpath(QFileInfo(file).absolutePath());
            QLockFile lock(file + QStringLiteral(".update-lock"));
            lock.setStaleLockTime(std::chrono::seconds(10));
            // Asked again every moment: the lock's own wait doubles its pause up
            // to seconds, and a program that records again and again lets go of
            // the lock only briefly, so a waiter that looks seldom misses its turn.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (!lock.tryLock(0)) {
                if (lock.error() != QLockFile::LockFailedError || std::chrono::steady_clock::now() >= deadline)
                    throw std::runtime_error("could not lock preferences in " + file.toStdString());
                QThread::msleep(1);
            }
            std::unique_ptr<QSettings> opened =
                format == QSettings::IniFormat ? std::make_unique<QSettings>(file, format)
                                               : std::make_unique<QSettings>(format, scope, organization, application);
            QSettings& settings = *opened;
            std::optional<QString> current;
            if (settings.contains(key)) {
                const QVariant value = settings.value(key);
                // INI files keep no types; a list or a number written by other means is not text.
                if (value.typeId() != QMetaType::QString)
                    throw std::runtime_error("preference \"" + key.toStdString() + "\" does not hold text");
                current = value.toString();
            }
            const std::optional<QString> next = change(current);
            if (next) settings.setValue(key, *next);
            else settings.remove(key);
            syncOrThrow(settings);
            return Outcome{next, nullptr};
        } catch (...) {
            return Outcome{std::nullopt, std::current_exception()};
        }
    };
    QFuture<Outcome> future = QtConcurrent::run(work);
    const Outcome outcome = co_await future;
    if (outcome.error) std::rethrow_exception(outcome.error);
    settings_->sync();  // reads the file again: nothing of ours is pending
    if (outcome.next) values_.insert(key, *outcome.next);
    else values_.remove(key);
}

QCoro::Task<> SettingsPreferenceStore::setString(QString key, QString value) {
    values_.insert(key, value);
    settings_->setValue(key, value);
    syncOrThrow(*settings_);
    co_return;
}

QCoro::Task<> SettingsPreferenceStore::remove(QString key) {
    values_.remove(key);
    settings_->remove(key);
    syncOrThrow(*settings_);
    co_return;
}

}  // namespace ostrel
