#pragma once

#include <optional>

#include <QString>

#include "core/platform/os.h"

namespace ostrel {

// "~" at the start becomes HOME, else USERPROFILE, else nothing; "~other/x"
// becomes HOME + "other/x" (no user lookup). Other paths are unchanged.
QString expandHome(const QString& path);

// On macOS the path up to and including the first component that ends in
// ".app"; elsewhere, and for a path without one, the path itself.
QString bundlePathOf(const QString& path, OsFamily os);

// Why an app must not live at path (home-expanded) on this system, or nothing
// when it may. Linux: a file named *.AppImage (any letter case) below the home
// folder. macOS: a bundle (a component ending in ".app") in /Applications or
// ~/Applications, or below them. Never a relative path, nor "." or "..".
// Only what passes counts as installed, and only that is ever deleted.
std::optional<QString> refusalOfAppPath(const QString& path, OsFamily os);

// Why the hub must not put a new version of an app at target (home-expanded),
// or nothing when it may: the target passes refusalOfAppPath and is the bundle
// itself on macOS; on Linux what is there already is replaced only when the
// record names this app (recorded) or it is itself an AppImage.
std::optional<QString> refusalOfInstallTarget(const QString& target, OsFamily os, bool recorded);

// An ELF file carrying the AppImage marker ("AI" and the format's type).
bool isAppImageFile(const QString& path);

}  // namespace ostrel
