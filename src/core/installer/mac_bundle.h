#pragma once

#include <optional>

#include <QString>

#include "core/installer/app_installer.h"

// The steps of a disk-image installation that only macOS has reasons to
// refuse or check: replacing the previous bundle, trusting the new one.
namespace ostrel::mac {

// Deletes the previous bundle at `bundle` before the new copy. When the system
// refuses (App Management on macOS 13 and later protects a notarised app from
// code of another team; an account without the rights), the failure the user
// reads; any other error is raised as a FileSystemError.
std::optional<InstallOutcome> removePreviousBundle(const QString& bundle);

// The failure for a removal that ended with the system error `error`, if the
// system refused it.
std::optional<InstallOutcome> removalRefused(int error, const QString& bundle, const QString& reason);

// The failure when a copied bundle does not pass `trust`; nothing when it
// does. Runs codesign; a codesign that cannot start is raised.
QCoro::Task<std::optional<InstallOutcome>> checkTrust(QString bundle, MacBundleTrust trust);

// A system tool by the name the installer runs it under: its absolute path on
// macOS, so nothing earlier on PATH can stand in for it; the bare name elsewhere.
QString tool(const char* name);

}  // namespace ostrel::mac
