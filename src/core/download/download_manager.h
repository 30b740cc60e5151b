#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

#include <QNetworkAccessManager>
#include <QString>
#include <qcoro/qcorotask.h>

#include "core/download/delta_fetch.h"
#include "core/download/download_plan.h"
#include "core/providers/provider_container.h"

namespace ostrel {

class OpenFile;

// One report per chunk written. total is -1 when the server announced no
// length or sent a content-encoded body.
struct DownloadProgress {
    int64_t received = 0;
    int64_t total = -1;
    double bytesPerSecond = 0;
    // The connection was lost; waiting to ask for the rest.
    bool retrying = false;
    bool operator==(const DownloadProgress&) const = default;
};

class ChecksumMismatch : public std::runtime_error {
public:
    ChecksumMismatch(QString expected, QString actual);
    const QString& expected() const { return expected_; }
    const QString& actual() const { return actual_; }
    QString message() const;

private:
    QString expected_, actual_;
};

class ChecksumMissing : public std::runtime_error {
public:
    ChecksumMissing();
    static QString message();
};

// A failed transfer. The kind tells a cancellation from other failures; the
// description (Ukrainian, without the URL's path or query) is for people.
class DownloadError : public std::runtime_error {
public:
    enum class Kind { cancelled, timeout, badStatus, connection, other };
    DownloadError(Kind kind, QString description, QString detail = {});
    Kind kind() const { return kind_; }
    const QString& description() const { return description_; }
    // The technical side (status, host, the client's own words); no path, no query.
    const QString& detail() const { return detail_; }
    static QString kindName(Kind kind);

private:
    Kind kind_;
    QString description_;
    QString detail_;
};

// Not enough room for an announced download (or for the app it installs).
class DiskSpaceError : public std::runtime_error {
public:
    DiskSpaceError(int64_t needed, int64_t available, QString folder);
    QString message() const;
    const QString& folder() const { return folder_; }

private:
    int64_t needed_, available_;
    QString folder_;
};

// How a dropped transfer is resumed: at most maxRetries more requests for the
// rest, the pause doubling from firstPause.
struct RetryPolicy {
    int maxRetries = 5;
    std::chrono::milliseconds firstPause{500};
};

// Cancels the download it is handed to; cancelling before or after is harmless.
class CancelToken {
public:
    void cancel();
    bool isCancelled() const { return cancelled_; }
    // The download's own hook; replaced by each download that takes the token.
    void setHandler(std::function<void()> handler) { handler_ = std::move(handler); }

private:
    bool cancelled_ = false;
    std::function<void()> handler_;
};

// The speed figure of the progress reports: bytes per second since a
// reference point that moves once more than 250 ms have passed.
class SpeedMeter {
public:
    explicit SpeedMeter(int64_t startMicros) : referenceMicros_(startMicros) {}
    double sample(int64_t received, int64_t nowMicros);

private:
    int64_t referenceMicros_;
    int64_t referenceBytes_ = 0;
};

// Progress reports at most every so often, the first and the last always: a
// chunk comes every fraction of a millisecond on a fast line, and each report
// redraws the screens that show it.
class ProgressThrottle {
public:
    explicit ProgressThrottle(std::function<void(const DownloadProgress&)> onProgress);
    // How far it has come; reported when last, or when the last report is old enough.
    void update(int64_t received, int64_t total, bool last = false);
    // Reports what update() left unreported, if anything.
    void flush(int64_t received, int64_t total);
    // Reports this at once.
    void report(const DownloadProgress& progress) const;

private:
    std::function<void(const DownloadProgress&)> onProgress_;
    SpeedMeter speed_;
    int64_t lastReport_ = -1;  // when progress was last reported, in microseconds
    int64_t reported_ = 0;     // and how far it had come then
};

// Where downloads may go, in order of preference.
struct DownloadFolders {
    std::function<std::optional<QString>()> userDownloads;
    std::function<QString()> applicationSupport;
    std::function<QString()> temporary;
    static DownloadFolders system();
};

// A verified download. Its public name in the downloads folder belongs to
// whichever download of that name finished last (two apps' files may share
// one); its private name keeps these very bytes until this is destroyed, and
// so does the descriptor they were written through, whatever happens to
// either name.
class VerifiedDownload {
public:
    VerifiedDownload(QString path, QString privatePath, std::shared_ptr<const OpenFile> file);
    ~VerifiedDownload();
    VerifiedDownload(const VerifiedDownload&) = delete;
    VerifiedDownload& operator=(const VerifiedDownload&) = delete;

    const QString& path() const { return path_; }
    // The private name; the public one where the folder allows no second name.
    const QString& stablePath() const { return privatePath_.isEmpty() ? path_ : privatePath_; }
    // The verified bytes themselves: what an installer puts in place.
    const std::shared_ptr<const OpenFile>& file() const { return file_; }

private:
    QString path_;
    QString privatePath_;
    std::shared_ptr<const OpenFile> file_;
};

// Fetches one release artefact into the downloads folder, hashing it as it is
// written, and hands back its path only when its SHA-256 matches.
class DownloadManager {
public:
    using ProgressCallback = std::function<void(const DownloadProgress&)>;

    // Free bytes of the file system holding a folder.
    using FreeSpaceFn = std::function<int64_t(const QString& folder)>;

    // Every answer is read within a budget: error pages 64 KiB, the artefact
    // its announced size, and none slower than `rate`.
    explicit DownloadManager(DownloadFolders folders = DownloadFolders::system(),
                             std::chrono::milliseconds receiveTimeout = std::chrono::seconds(60),
                             RetryPolicy retry = {}, FreeSpaceFn freeSpace = {}, MinimumRate rate = {});
    ~DownloadManager();

    // The first usable of the candidates, joined with OstrelCentre/downloads:
    // a folder of this user's that nobody else can write (see whyNotPrivate).
    // Under the temporary folder, which everyone shares, it is also closed to
    // others (0700), and when someone else holds that name there, the user's
    // own OstrelCentre-<uid>/downloads takes its place.
    QCoro::Task<QString> downloadDirectory();

    // The verified file's full path. The body is written under a temporary
    // name in the same folder and renamed to the plan's fileName once its
    // digest matched; on any failure nothing of it is left. A connection lost
    // after some bytes is resumed where it stopped. With an announced size,
    // the room for it (in the downloads folder and where installTarget will
    // go) is checked before anything is fetched.
    QCoro::Task<QString> download(DownloadPlan plan, std::shared_ptr<CancelToken> token, ProgressCallback onProgress);
    // The same, keeping the verified bytes under a private name as well, for
    // as long as the result lives: what an installer reads. With a delta
    // source (an update), the file is first built from the installed
    // version's blocks and the ranges it lacks, reported as the bytes fetched
    // against the announced size; whatever stops that (or a digest that does
    // not match) leaves the ordinary download to do the work.
    QCoro::Task<std::shared_ptr<VerifiedDownload>> downloadVerified(DownloadPlan plan,
                                                                    std::shared_ptr<CancelToken> token,
                                                                    ProgressCallback onProgress);

private:
    struct Transfer;
    class Attempt;
    // The file built from the installed version's blocks, its digest the
    // expected one; false, with out emptied, when the whole file must be fetched.
    QCoro::Task<bool> builtFromBlocks(const DownloadPlan& plan, const QString& expected, QFile& out,
                                      std::shared_ptr<CancelToken> token, const ProgressCallback& onProgress);
    // Requests until the file is whole, resuming where a dropped one stopped; its digest.
    QCoro::Task<QString> fetchWhole(QString url, std::shared_ptr<Transfer> transfer, std::shared_ptr<CancelToken> token);
    QCoro::Task<> pauseBeforeRetry(int fruitless, std::shared_ptr<CancelToken> token) const;
    QCoro::Task<> attempt(QString url, std::shared_ptr<Transfer> transfer, std::shared_ptr<CancelToken> token);
    void ensureRoom(int64_t bytes, const QString& folder) const;

    DownloadFolders folders_;
    std::chrono::milliseconds receiveTimeout_;
    RetryPolicy retry_;
    FreeSpaceFn freeSpace_;
    MinimumRate rate_;
    QNetworkAccessManager network_;
};

extern const Provider<std::shared_ptr<DownloadManager>> downloadManagerProvider;

}  // namespace ostrel
