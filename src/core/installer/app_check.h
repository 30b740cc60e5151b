#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include <QString>
#include <qcoro/qcorotask.h>

namespace ostrel {

class InstalledAppsStore;

// What an installed app's file is, against what the hub verified when it put
// it in place.
struct AppCheck {
    enum class Outcome {
        healthy,       // the same bytes
        damaged,       // other bytes: a bad sector, a half-done sync, a stray edit
        missing,       // nothing readable where it was put
        unknown,       // no digest of it kept (installed before the hub kept them, rolled back, a bundle)
        notInstalled,  // no record of the hub's for it
    };
    Outcome outcome = Outcome::notInstalled;
    QString version;  // the recorded one
    QString path;

    // "Tamrin v2.4.1: файл цілий." and its kin, for a person.
    QString sentence(const QString& appName) const;
    // Damaged or missing: a repair can bring it back.
    bool repairable() const { return outcome == Outcome::damaged || outcome == Outcome::missing; }

    // After a repair: "Tamrin v2.4.1 відновлено."
    static QString repairedSentence(const QString& appName, const QString& version);
    // Nothing in the catalog to repair it from.
    static QString nothingToRepairFrom(const QString& appName);
};

// Bytes hashed so far and the file's size; called on the worker thread.
using CheckProgress = std::function<void(int64_t hashed, int64_t total)>;

// Hashes the file the hub recorded for the app, off the calling thread.
QCoro::Task<AppCheck> checkInstalledApp(std::shared_ptr<InstalledAppsStore> store, QString appId,
                                        CheckProgress onProgress = {});

}  // namespace ostrel
