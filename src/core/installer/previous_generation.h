#pragma once

#include <memory>
#include <optional>

#include <QString>

namespace ostrel {

// The version an update replaced, kept so that it can be put back.
struct PreviousGeneration {
    QString version;
    QString path;  // the kept file or bundle
    bool operator==(const PreviousGeneration&) const = default;
};

// One kept generation per app, in <root>/<app id>/ under the installed file's
// (or bundle's) own name, beside a record of its version. Generations get
// there by a rename from the app's place, never by a copy, so they cost no
// space and a running old version keeps its file. The root is private to the
// user (see whyNotPrivate) and each app's folder is made for its owner alone:
// what anyone else put or linked there is never offered, swapped in or deleted.
class PreviousGenerations {
public:
    // A generation moved out of the app's place that is not yet the kept one.
    // Dropped unsettled, it goes back where it came from when that place is
    // free, else it is deleted: a failure leaves nothing behind.
    class Aside {
    public:
        Aside(QString incoming, QString name, QString from, QString kept);
        ~Aside();
        Aside(const Aside&) = delete;
        Aside& operator=(const Aside&) = delete;
        // Makes it the app's previous generation, in place of an older one.
        // False (and logged) when that cannot be done; it is then deleted.
        bool keep();
        // Renames it back to where it came from.
        bool putBack();

    private:
        QString incoming_, name_, from_, kept_;
        bool settled_ = false;
    };

    // root: where the apps' folders go; empty: <GenericDataLocation>/OstrelCentre/previous.
    explicit PreviousGenerations(QString root = {});

    // The app id names a folder only when it is one plain path component.
    static bool isSafeId(const QString& appId);

    // The generation kept for an app whose place is target, when its record
    // (naming a version in a version's characters) and an entry of target's
    // kind (a bundle folder, else a regular file; never a link) are both
    // there, in a folder of this user's that is not a link, in a root that
    // nobody else can change.
    std::optional<PreviousGeneration> find(const QString& appId, const QString& target, bool bundle) const;

    // Moves `from` (the version being replaced, at the app's place or beside
    // it) out of the way, on its way to becoming the app's previous
    // generation of `version`. Null, with a line in the log, when it cannot be
    // renamed there (another file system: EXDEV) or the id is not safe;
    // `from` is then where it was.
    std::unique_ptr<Aside> moveAside(const QString& appId, const QString& version, const QString& from,
                                     const QString& name) const;

    // Swaps the kept generation with the one at target and records
    // `currentVersion` as the kept one. Throws FileSystemError when it cannot;
    // both are then as they were.
    void swap(const QString& appId, const PreviousGeneration& kept, const QString& target,
              const QString& currentVersion) const;

    // Deletes the app's kept generation; what is not there is no error. A
    // root that is not the user's own, or an app folder of another user's,
    // is left alone: the hub kept nothing there.
    void remove(const QString& appId) const;

    QString root() const;

private:
    QString root_;
};

// Exchanges two entries in one step (Linux: renameat2 with RENAME_EXCHANGE).
// False when the system or the file system cannot; throws FileSystemError on
// any other failure, with nothing changed.
bool exchangeAtomically(const QString& a, const QString& b);
// The same by three renames through a private name beside b, for systems
// without an exchange (macOS): a failure at any step undoes the ones before
// and throws FileSystemError.
void swapByRenames(const QString& a, const QString& b);
// Atomically where the system can, else by renames.
void swapPaths(const QString& a, const QString& b);

}  // namespace ostrel
