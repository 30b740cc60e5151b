#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QHash>
#include <QString>
#include <qcoro/qcorotask.h>

class QSettings;

namespace ostrel {

// The per-user key-value store. Reads come from an in-memory copy loaded when
// the store is opened; writes change that copy at once and then persist, so a
// read right after a write sees the new text.
class PreferenceStore {
public:
    virtual ~PreferenceStore() = default;

    // The text under key, or nothing. Throws std::runtime_error when the key
    // holds a value of another type.
    virtual std::optional<QString> getString(const QString& key) const = 0;
    virtual QCoro::Task<> setString(QString key, QString value) = 0;
    virtual QCoro::Task<> remove(QString key) = 0;

    // The text under key as stored now, changes by the user's other programs
    // (a second hub process, the command line) included.
    virtual std::optional<QString> readLatest(const QString& key) { return getString(key); }

    // Replaces the text under key with change(the latest stored text); nothing
    // removes the key. No other program of the user changes the key in between,
    // so two programs recording at once both keep their change. An exception
    // from change leaves the key as it was. change may run on another thread:
    // it works on what it captured and its argument only.
    using Change = std::function<std::optional<QString>(const std::optional<QString>&)>;
    virtual QCoro::Task<> update(QString key, Change change);

    // The file the values live in, for watching; empty when there is none.
    virtual QString filePath() const { return {}; }
};

// Keeps everything in memory; for tests.
class InMemoryPreferenceStore : public PreferenceStore {
public:
    InMemoryPreferenceStore() = default;
    explicit InMemoryPreferenceStore(QHash<QString, QString> initial) : values_(std::move(initial)) {}

    std::optional<QString> getString(const QString& key) const override;
    QCoro::Task<> setString(QString key, QString value) override;
    QCoro::Task<> remove(QString key) override;

    int writeCount() const { return writes_; }

private:
    QHash<QString, QString> values_;
    int writes_ = 0;
};

// The native per-user store (QSettings: a plist on macOS, the registry on
// Windows, an INI file under ~/.config on Linux).
class SettingsPreferenceStore : public PreferenceStore {
public:
    // Loads every stored value. With a path, uses that INI file instead of the
    // native location (tests).
    static QCoro::Task<std::shared_ptr<SettingsPreferenceStore>> open(QString iniPath = {});
    ~SettingsPreferenceStore() override;

    std::optional<QString> getString(const QString& key) const override;
    QCoro::Task<> setString(QString key, QString value) override;
    QCoro::Task<> remove(QString key) override;
    std::optional<QString> readLatest(const QString& key) override;
    QCoro::Task<> update(QString key, Change change) override;
    QString filePath() const override;

private:
    explicit SettingsPreferenceStore(std::unique_ptr<QSettings> settings);

    std::unique_ptr<QSettings> settings_;
    QHash<QString, QVariant> values_;
};

}  // namespace ostrel
