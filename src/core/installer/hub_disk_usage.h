#pragma once

#include <cstdint>

#include <QString>
#include <qcoro/qcorotask.h>

namespace ostrel {

// What the hub itself keeps on disk besides the installed apps.
struct HubDiskUsage {
    int64_t keptVersions = 0;  // the versions kept for a rollback
    int64_t downloads = 0;     // artefacts and downloads in progress
    int64_t total() const { return keptVersions + downloads; }
    bool operator==(const HubDiskUsage&) const = default;
};

// Adds up the regular files below both folders (links are not followed, a
// missing folder counts nothing), off the calling thread.
QCoro::Task<HubDiskUsage> measureHubDiskUsage(QString keptRoot, QString downloadsFolder);

}  // namespace ostrel
