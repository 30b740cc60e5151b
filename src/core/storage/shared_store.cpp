/*
 * Finds, creates and writes to the folder the studio's apps share. resolveRoot() derives its path
 * from the environment, open() creates it and wraps it in a store, and subdir() and atomicWrite()
 * ensure their folder on each call, so one deleted at run time comes back.
 */
#include "shared_store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "core/common/files.h"

namespace ostrel {

const Provider<std::shared_ptr<SharedStore>> sharedStoreProvider(
    "sharedStoreProvider", [](Ref&) -> std::shared_ptr<SharedStore> {
        throw UnimplementedError("Override sharedStoreProvider from main()");
    });

namespace {

QString joinSkippingEmpty(const QStringList& parts) {
    QStringList kept;
    for (const QString& p : parts) {
        // An empty home would otherwise join as a leading slash and turn a relative path into an
        // absolute one.
        if (!p.isEmpty()) kept.append(p);
    }
    QString joined = kept.join(QLatin1Char('/'));
    // Keep an absolute home absolute even though its own separator was a part boundary.
    if (!parts.isEmpty() && parts.first().startsWith(QLatin1Char('/')) && !joined.startsWith('/'))
        joined.prepend(QLatin1Char('/'));
    return QDir::cleanPath(joined);
}

}  // namespace

QString SharedStore::resolveRoot() {
    QString home = qEnvironmentVariable("HOME");
    // Falls back only when HOME is unset: a HOME set to empty stays empty and USERPROFILE is not
    // asked.
    if (!qEnvironmentVariableIsSet("HOME"))
        home = qEnvironmentVariable("USERPROFILE");
    const QString path =
        joinSkippingEmpty({home, QStringLiteral("Library"), QStringLiteral("Application Support"),
                           QStringLiteral("studio.ostrel"), QStringLiteral("shared")});
    // With no home the joined path starts at Library and is relative, so it is anchored at the
    // current directory.
    return QFileInfo(path).isAbsolute() ? path : QDir::current().absoluteFilePath(path);
}

QCoro::Task<std::shared_ptr<SharedStore>> SharedStore::open() {
    const QString root = resolveRoot();
    ensureDirectory(root);
    co_return std::make_shared<SharedStore>(root);
}

QString SharedStore::subdir(const QString& name) const {
    const QString path = root_ + QLatin1Char('/') + name;
    ensureDirectory(path);
    return path;
}

QCoro::Task<> SharedStore::atomicWrite(QString file, QByteArray text, bool ownerOnly) const {
    // The folder may have been removed while we ran; a sign-in brings it back.
    ensureDirectory(QFileInfo(file).absolutePath());
    writeFileAtomically(file, text, ownerOnly);
    co_return;
}

}  // namespace ostrel
