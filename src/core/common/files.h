#pragma once

#include <stdexcept>

#include <QByteArray>
#include <QString>

namespace ostrel {

// Thrown when a file or folder cannot be created, written, replaced or removed.
class FileSystemError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Replaces path with bytes through path + ".tmp", flushed, then renamed over
// the target: readers see the old or the new content, never a mix. With
// ownerOnly the temporary file is created readable by the owner alone before
// any byte is written. On failure the target keeps its previous content.
void writeFileAtomically(const QString& path, const QByteArray& bytes, bool ownerOnly = false);

// Creates the folder with its parents when missing.
void ensureDirectory(const QString& path);

}  // namespace ostrel
