#pragma once

#include <memory>

#include <QString>
#include <qcoro/qcorotask.h>

#include "core/common/files.h"
#include "core/providers/provider_container.h"

namespace ostrel {


// The folder that all the studio's apps share (session, activity, projects).
class SharedStore {
public:
    // $HOME (else $USERPROFILE, else nothing) + Library/Application Support/studio.ostrel/shared,
    // created with its parents when missing.
    static QCoro::Task<std::shared_ptr<SharedStore>> open();
    // The path open() resolves, without touching the disk.
    static QString resolveRoot();

    explicit SharedStore(QString root) : root_(std::move(root)) {}

    const QString& root() const { return root_; }

    // root/name, created first when missing.
    QString subdir(const QString& name) const;

    // Replaces file with text (UTF-8) through file + ".tmp" and a rename, so
    // readers see the old or the new content, never a mix. With ownerOnly the
    // temporary file is created readable by the owner alone before any byte
    // is written. On failure the target keeps its previous content.
    QCoro::Task<> atomicWrite(QString file, QByteArray text, bool ownerOnly = false) const;

private:
    QString root_;
};

extern const Provider<std::shared_ptr<SharedStore>> sharedStoreProvider;

}  // namespace ostrel
