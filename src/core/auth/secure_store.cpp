#include "secure_store.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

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

}  // namespace ostrel
