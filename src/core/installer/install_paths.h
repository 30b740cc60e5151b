#pragma once

#include <optional>

#include <QString>

namespace ostrel {

// "~" at the start becomes HOME, else USERPROFILE, else nothing; "~other/x"
// becomes HOME + "other/x" (no user lookup). Other paths are unchanged.
QString expandHome(const QString& path);

// The path up to and including the first ".app"; a path without one is its own.
QString bundlePathOf(const QString& path);

// Why the hub must not replace or delete what is at path, or nothing when it
// may: a relative path, the root, the home folder or one of its ancestors,
// and, when the thing there is a folder, anything but an app bundle (.app).
std::optional<QString> refusalToReplace(const QString& path);

}  // namespace ostrel
