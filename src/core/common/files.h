#pragma once

#include <memory>
#include <optional>
#include <stdexcept>

#include <QByteArray>
#include <QString>
#include <QtGlobal>

namespace ostrel {

// Thrown when a file or folder cannot be created, written, replaced or removed.
class FileSystemError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Replaces path with bytes through a temporary file of its own beside it
// (path + ".<random>.tmp"), flushed, then renamed over the target: readers see
// the old or the new content, never a mix, also when two processes write at
// once. With ownerOnly the temporary file is created readable by the owner
// alone. On failure the target keeps its previous content and the temporary
// file is removed; ones left by a killed writer go once a minute old.
void writeFileAtomically(const QString& path, const QByteArray& bytes, bool ownerOnly = false);

// Creates the folder with its parents when missing.
void ensureDirectory(const QString& path);

// Why the folder at path is not private to this user: it is missing, it or
// a folder above it belongs to someone other than this user (or, above it,
// the system), or someone else may rename or add entries in it. Links on the
// way are resolved and the folders they lead to checked. A folder everyone
// may write counts above it only with the sticky bit (like /tmp), where
// nobody renames an entry they do not own; a group's write bit counts for
// nothing when the group is the user's alone. With ownerOnly, nobody else may
// so much as list the folder. Nothing when it is private.
std::optional<QString> whyNotPrivate(const QString& path, bool ownerOnly = false);

// Whether the file or folder open at descriptor is this user's and nobody
// else's to write, by the rule of whyNotPrivate.
bool isOwnAndPrivate(int descriptor);

// Creates the folder and its missing parents, readable by their owner alone
// (0700), and returns its path with links resolved once whyNotPrivate finds
// nothing wrong; else throws FileSystemError with the reason.
QString ensurePrivateFolder(const QString& path, bool ownerOnly = false);

// A file held open: what is read, linked or copied through it is the file
// that was opened, whatever is renamed over its name afterwards.
class OpenFile {
public:
    // Takes the descriptor; path is a name it had.
    OpenFile(int descriptor, QString path) : descriptor_(descriptor), path_(std::move(path)) {}
    ~OpenFile();
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;

    // A regular file, opened for reading; throws FileSystemError.
    static std::shared_ptr<const OpenFile> open(const QString& path);
    // The file open at descriptor (for writing, say), opened anew for reading
    // alone: a program is not started from a file still open for writing.
    // Through /proc on Linux; elsewhere by path, when that still leads to it.
    static std::shared_ptr<const OpenFile> reopenForReading(int descriptor, const QString& path);

    int descriptor() const { return descriptor_; }
    const QString& path() const { return path_; }
    // The name leads to this very file (device and inode), not to one put in its place.
    bool isNamedBy(const QString& name) const;

private:
    int descriptor_;
    QString path_;
};

// Gives the open file the new name `to`, which must be free, on its own file
// system, without writing a byte (Linux: a hard link through /proc/self/fd).
// 0 when linked, else the error: EEXIST when the name is taken; any other
// (another file system, no /proc, a system without this) means a copy must do.
int linkOpenFile(const OpenFile& file, const QString& to);

// What readOutsideFile found.
struct OutsideFile {
    enum class Status {
        Read,        // bytes hold the whole file
        Missing,     // no such file (or a dangling link)
        Unreadable,  // there, but could not be opened or read
        NotRegular,  // a FIFO, device, socket or folder: never read
        TooLarge,    // more than the bound: never read
    };
    Status status = Status::Missing;
    QByteArray bytes;
    // For NotRegular and TooLarge, one line for the log: the path (control
    // characters escaped, as another program chose the name) and why. Else empty.
    QString reason;

    bool ok() const { return status == Status::Read; }
};

// Reads a file another program may have put in place: opened without blocking,
// only when it is a regular file (a link to one counts), and only up to
// maxBytes, so a FIFO, /dev/zero or a huge file can neither stall nor flood the
// caller. Never throws.
OutsideFile readOutsideFile(const QString& path, qint64 maxBytes);

// Which file a path names, without following a link: the same device, inode
// and size is the same file, whatever was renamed around it.
struct FileIdentity {
    quint64 device = 0;
    quint64 inode = 0;
    qint64 size = 0;
    bool folder = false;
    bool sameFileAs(const FileIdentity& o) const {
        return device == o.device && inode == o.inode && size == o.size && folder == o.folder;
    }
};
// Nothing for a link, a missing path or anything but a file or a folder.
std::optional<FileIdentity> fileIdentityOf(const QString& path);

// The file (or bundle folder) an installation put in place: what removal,
// rollback and replacement may act on.
struct InstalledFile {
    QString path;
    FileIdentity identity;
    QString sha256;  // what was verified before it was put in place; empty when not known
    // The downloaded artefact it came from, left in the downloads folder:
    // removed with the app, or when an update replaces it.
    struct Artefact {
        QString path;
        FileIdentity identity;
        // Removes it when the path still names this very file; false when it does not.
        bool removeIfStillThere() const;
    };
    std::optional<Artefact> artefact;
    bool operator==(const InstalledFile& o) const {
        return path == o.path && identity.sameFileAs(o.identity) && sha256 == o.sha256 &&
               artefact.has_value() == o.artefact.has_value() &&
               (!artefact || (artefact->path == o.artefact->path && artefact->identity.sameFileAs(o.artefact->identity)));
    }
    // The path still names this very file.
    bool isStillAt(const QString& target) const;
};


}  // namespace ostrel
