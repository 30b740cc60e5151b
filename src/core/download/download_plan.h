#pragma once

#include <cstdint>
#include <optional>

#include <QString>

namespace ostrel {

// The installed version an update may take blocks from, and where the new
// release's block map is.
struct DeltaSource {
    QString localPath;
    QString blockMapUrl;
    // The map's SHA-256 as the signed catalog gives it: any other map is refused.
    std::optional<QString> blockMapSha256 = std::nullopt;
};

// One artefact to fetch, resolved once from its release by whoever installs
// it: nothing that fetches reads the release again.
struct DownloadPlan {
    QString url;
    // Its name in the downloads folder (see downloadFileName).
    QString fileName;
    QString sha256;
    // The size the catalog announces, all a server may send; 0 when unknown.
    int64_t size = 0;
    // Where the app it brings goes: the room for it is checked there too.
    QString installTarget = {};
    // An update built from the installed version's blocks, when it has some.
    std::optional<DeltaSource> delta = std::nullopt;
};

// The name a download of url takes: the last path segment, decoded, when it
// is a plain file name short enough for the partial and private names made
// from it; otherwise fallback (a name from a URL never leaves the folder).
QString downloadFileName(const QString& url, const QString& fallback);

}  // namespace ostrel
