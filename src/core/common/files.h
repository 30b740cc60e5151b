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

// Replaces path with bytes through a temporary file of its own beside it
// (path + ".<random>.tmp"), flushed, then renamed over the target: readers see
// the old or the new content, never a mix, also when two processes write at
// once. With ownerOnly the temporary file is created readable by the owner
// alone. On failure the target keeps its previous content and the temporary
// file is removed; ones left by a killed writer go once a minute old.
void writeFileAtomically(const QString& path, const QByteArray& bytes, bool ownerOnly = false);

// Creates the folder with its parents when missing.
void ensureDirectory(const QString& path);

}  // namespace ostrel
