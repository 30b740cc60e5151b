#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <qcoro/qcorotask.h>
#include <gtest/gtest.h>

#include "core/common/files.h"
#include "core/platform/os.h"
#include "core/providers/provider_container.h"
#include <stdexcept>

namespace ostrel {
class PreferenceStore;
class SharedStore;
}

namespace ostrel::test {

// The bounds below only say when to give up: a wait ends as soon as what it
// waits for happens, so they are set for a sanitizer build on a busy machine
// of two cores, never for a quick one.

// Runs the event loop until pred() holds or the time runs out; returns pred().
bool runUntil(const std::function<bool()>& pred,
              std::chrono::milliseconds timeout = std::chrono::seconds(30));

// Runs the event loop until the task ends; returns its value or rethrows its
// error. Throws std::runtime_error when it does not end in time.
template <class T>
T await(QCoro::Task<T> task, std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> result;
    std::exception_ptr error;
    bool done = false;
    auto body = [&]() -> QCoro::Task<> {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await std::move(task);
                result.emplace(true);
            } else {
                result.emplace(co_await std::move(task));
            }
        } catch (...) {
            error = std::current_exception();
        }
        done = true;
    };
    auto running = body();
    if (!runUntil([&] { return done; }, timeout)) throw std::runtime_error("task did not finish in time");
    if (error) std::rethrow_exception(error);
    if constexpr (!std::is_void_v<T>) return std::move(*result);
}

// The file at `path` as the hub records one it put in place (nothing when
// there is none): for a record made by hand that counts as the hub's own.
std::optional<InstalledFile> fileRecordOf(const QString& path);

// Runs the event loop for a while (to show that something does NOT happen).
void runFor(std::chrono::milliseconds duration);

// The environment of this process, changed for one test and put back after.
class ScopedEnvironment {
public:
    ScopedEnvironment() = default;
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;
    void set(const char* name, const QByteArray& value) {
        saved_.emplace_back(name, qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt);
        qputenv(name, value);
    }
    // No proxy variable at all (the test scripts put loopback in no_proxy).
    void clearProxies() {
        for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                                 "no_proxy", "NO_PROXY"})
            if (qEnvironmentVariableIsSet(name)) set(name, {});
    }
    ~ScopedEnvironment() {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->second) qputenv(it->first, *it->second);
            else qunsetenv(it->first);
        }
    }

private:
    std::vector<std::pair<const char*, std::optional<QByteArray>>> saved_;
};

// A temporary folder that stands in for the user's home while alive: HOME
// points at it (USERPROFILE is cleared), and the previous values come back
// afterwards.
class TempHome {
public:
    TempHome();
    ~TempHome();
    QString path() const { return dir_.path(); }
    QString sharedRoot() const;

private:
    QTemporaryDir dir_;
    std::optional<QByteArray> oldHome_, oldProfile_;
};

// While it lives, the whole process acts as an unprivileged user when it runs
// as root (which reads any folder whatever its permissions), so a folder
// without permissions is really unreadable; as another user it does nothing.
// `opened` is a path whose folders that user must be able to pass through.
class AsUnprivilegedUser {
public:
    explicit AsUnprivilegedUser(const QString& opened);
    ~AsUnprivilegedUser();
    AsUnprivilegedUser(const AsUnprivilegedUser&) = delete;
    AsUnprivilegedUser& operator=(const AsUnprivilegedUser&) = delete;

private:
    bool switched_ = false;
};

// Runs a shell command in a real child process (sh -c), waits for it and
// returns its exit code; fails the test on a crash or a time-out.
int sh(const QString& script, const QStringList& args = {});

// Another local user: a uid of no account on the machine, so what it makes
// belongs to someone who is neither the tests' user nor the system.
constexpr unsigned kAnotherUser = 48151;
// Whether shAsAnotherUser can work: the tests run as root (setpriv needs it).
bool canActAsAnotherUser();
// sh, in a child process that is kAnotherUser (uid, gid, no groups) through
// setpriv: what it makes is really that user's. Its exit code.
int shAsAnotherUser(const QString& script, const QStringList& args = {});

QByteArray readFile(const QString& path);
// SHA-256 of the bytes, 64 lower-case hex digits.
QString sha256Hex(const std::string& bytes);
// A small catalog of the tests' own (three apps, two announced), as text.
QByteArray fixtureCatalogText();
// The same catalog with its first app ("lintra") at `version` for Linux,
// installed at ~/apps/lintra.AppImage.
std::string fixtureCatalogWithLintra(const std::string& version);
// A container for the pending-updates road: the catalog from url (cached in
// cacheDir), the installed-apps record in preferences, the system Linux.
std::shared_ptr<ProviderContainer> updatesContainer(const QString& url, const QString& cacheDir,
                                                    std::shared_ptr<PreferenceStore> preferences,
                                                    std::vector<Override> more = {});

// The hub's container for a screen, as start-up fills it: the shared folder,
// the installed-apps record and the theme over `preferences`, the catalog
// from catalogUrl cached in cacheDir. What each test adds comes in `more`.
struct HubParts {
    std::shared_ptr<SharedStore> shared;
    std::shared_ptr<PreferenceStore> preferences;
    QString catalogUrl;
    QString cacheDir;
};
std::shared_ptr<ProviderContainer> hubContainer(const HubParts& parts, std::vector<Override> more = {});

// Reading the provider without its start-up override fails with exactly this message.
template <class P>
void expectOverrideMessage(const P& provider, const char* message) {
    ProviderContainer container;
    try {
        container.read(provider);
        ADD_FAILURE() << "read without an override succeeded";
    } catch (const UnimplementedError& e) {
        EXPECT_STREQ(e.what(), message);
    }
}
void writeFile(const QString& path, const QByteArray& bytes);

// While alive, the stand-ins for the macOS tools (hdiutil, xattr, open) come
// first on PATH and record each call, one line of program and arguments.
// hdiutil treats an image as a tar archive: attach unpacks it at the mount
// point, detach removes the mount point. open fails with the text of
// STANDIN_OPEN_FAIL when that is set.
class MacTools {
public:
    MacTools();
    ~MacTools();
    QStringList calls() const;

private:
    QTemporaryDir dir_;
    std::optional<QByteArray> oldPath_;
};

// A system of the test's choosing (osDetectorProvider's override).
class FixedOs : public OsDetector {
public:
    explicit FixedOs(OsFamily os) : os_(os) {}
    OsFamily current() const override { return os_; }

private:
    OsFamily os_;
};

// Packs folder's contents into a tar archive at image (what the hdiutil stand-in mounts).
void packImage(const QString& folder, const QString& image);

}  // namespace ostrel::test
