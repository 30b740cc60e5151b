#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>

#include <QList>
#include <QString>
#include <QStringList>

#include "core/common/date_time.h"
#include "core/common/json.h"
#include "core/platform/os.h"

namespace ostrel {

// Read-only values of the studio's catalog document. Every reader rejects the
// whole document at the first broken rule with a json::JsonError that names
// the offending key or value.

enum class InstallerKind { dmg, pkg, exe, msi, appimage, zip };
QString installerKindName(InstallerKind kind);  // "dmg"
QString toString(InstallerKind kind);           // "InstallerKind.dmg"

struct Publisher {
    QString id;
    QString name;
    std::optional<QString> website;
    std::optional<QString> email;

    static Publisher fromJson(const json::Json& object);
    bool operator==(const Publisher&) const = default;
    QString toString() const;
};

// Where a release's app lives on this machine and the program that starts
// it, the catalog's "~" resolved once: what the installer and the launcher
// are handed instead of the release.
struct AppPlace {
    InstallerKind kind = InstallerKind::dmg;
    QString target;   // installedAppPath, home expanded
    QString program;  // launchExecutable, home expanded
    bool operator==(const AppPlace&) const = default;
};

struct PlatformRelease {
    QString version;
    DateTime releaseDate;
    QString minOsVersion;
    int64_t sizeBytes = 0;
    QString downloadUrl;
    QString sha256;
    InstallerKind installerKind = InstallerKind::dmg;
    QString installedAppPath;
    QString launchExecutable;
    QStringList changelog;
    // Where the artefact's block map is, for updates that fetch only what
    // changed; absent for a release without one.
    std::optional<QString> blockMapUrl;
    // The SHA-256 of that block map (64 hexadecimal digits), so a signed
    // catalog vouches for its maps too; absent when the catalog names none.
    std::optional<QString> blockMapSha256;

    static PlatformRelease fromJson(const json::Json& object);
    bool operator==(const PlatformRelease&) const = default;
    // Its paths expanded under this user's home.
    AppPlace place() const;
    std::size_t hash() const;
    QString toString() const;
};

struct AppEntry {
    QString id;
    QString name;
    QString tagline;
    QString shortDescription;
    QString longDescription;
    QStringList categories;
    QString iconAsset;
    QString accentColor;
    std::optional<QString> webUrl;
    std::optional<QString> homepage;
    QStringList tags;
    // Releases by system family name, in document order.
    QList<std::pair<QString, PlatformRelease>> platforms;

    static AppEntry fromJson(const json::Json& object);
    bool hasWeb() const { return webUrl && !webUrl->isEmpty(); }
    // The release whose key is exactly the family's name.
    std::optional<PlatformRelease> releaseFor(OsFamily os) const;

    bool operator==(const AppEntry&) const = default;
    std::size_t hash() const;
    QString toString() const;
};

struct UpcomingApp {
    QString id;
    QString name;
    QString tagline;
    QString etaLabel;
    QString accentColor = QStringLiteral("#0A0A08");
    std::optional<QString> waitlistUrl;

    static UpcomingApp fromJson(const json::Json& object);
    bool operator==(const UpcomingApp&) const = default;
    QString toString() const;
};

struct Catalog {
    int64_t schemaVersion = 0;
    DateTime updatedAt;
    Publisher publisher;
    QList<AppEntry> apps;
    QList<UpcomingApp> upcoming;

    static Catalog fromJson(const json::Json& object);
    // Parses the document text; throws json::JsonError.
    static Catalog fromJsonText(std::string_view text);
    bool operator==(const Catalog&) const = default;
    QString toString() const;
};

}  // namespace ostrel

template <>
struct std::hash<ostrel::AppEntry> {
    std::size_t operator()(const ostrel::AppEntry& a) const noexcept { return a.hash(); }
};
