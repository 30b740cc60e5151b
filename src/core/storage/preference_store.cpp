#include "preference_store.h"

#include <stdexcept>

#include <QSettings>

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
