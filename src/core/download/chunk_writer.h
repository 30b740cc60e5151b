#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <QByteArray>
#include <QFile>
#include <QObject>
#include <QString>

namespace ostrel {

class Sha256;

// Buffers already written, handed out again to fill: a download reuses a few
// instead of allocating one per chunk. Safe from any thread.
class SpareBuffers {
public:
    // A buffer of `size` bytes: a spare one when one is large enough.
    QByteArray take(qint64 size);
    // Keeps a written buffer; a few are enough, the reader hands over about
    // as fast as a writer writes.
    void give(QByteArray buffer);

private:
    std::mutex mutex_;
    std::vector<QByteArray> spare_;
};

// What a writer is handed: bytes, or a stretch of its source file to copy.
struct WriterPiece {
    QByteArray bytes;
    int64_t from = -1;  // where the stretch starts in the source; -1 for bytes
    int64_t length = 0;
};

// A queue served in order by a thread of its own: each stage of a writer.
class WriterStage {
public:
    // false: stop here (serve has said why).
    using Serve = std::function<bool(WriterPiece&)>;
    WriterStage() = default;
    WriterStage(const WriterStage&) = delete;
    WriterStage& operator=(const WriterStage&) = delete;
    ~WriterStage() { join(); }

    // served: after every piece, with its bytes; emptied: once finish() found
    // nothing left. background: behind the window's thread when both want a core.
    void start(Serve serve, std::function<void(qint64 bytes)> served, std::function<void()> emptied,
               bool background);
    void push(WriterPiece piece);
    // Waits while `most` bytes are queued; false once the stage stopped.
    bool pushWhenRoom(WriterPiece piece, qint64 most);
    // Bytes handed over and not yet served.
    qint64 pending() const;
    void finish();
    // finish(), then waits for the stage to end: true when it served everything.
    bool finishAndWait();
    // Drops what is queued and stops.
    void stop();
    bool stopping() const;
    void join();

private:
    void run();
    // The thread is about to end; whoever waits is told.
    void end(bool complete);

    Serve serve_;
    std::function<void(qint64)> served_;
    std::function<void()> emptied_;
    bool background_ = true;
    mutable std::mutex mutex_;
    std::condition_variable wake_, room_;
    std::deque<WriterPiece> queue_;
    qint64 pending_ = 0;
    bool finishing_ = false, stopping_ = false, ended_ = false, complete_ = false;
    std::thread thread_;
};

// Writes a download's bytes to its file on a thread of its own, in order, so
// that the disk and the digest work at the same time. A whole fetch hands it
// chunks it hashed itself. An update built from blocks also hands it
// stretches of the installed file to copy: then every byte is read and
// hashed on a second thread of the writer, ahead of the disk. Its signals
// arrive on the thread that created it.
class ChunkWriter : public QObject {
    Q_OBJECT
public:
    // The file must be open for writing; it is used by the writer threads
    // only until the writer is destroyed.
    explicit ChunkWriter(QFile& file);
    // Assembling from `source` as well (copy() and digest()); raises
    // FileSystemError when it cannot be read.
    ChunkWriter(QFile& file, const QString& source);
    ~ChunkWriter() override;

    void enqueue(QByteArray chunk);
    // The source's bytes from `from` (zeros past its end); assembling only.
    void copy(int64_t from, int64_t length);
    // A buffer of `size` bytes for the next chunk: one already written when
    // there is one. Fresh memory costs a page fault per page on first use,
    // enough at this rate to hold up the window's frames.
    QByteArray buffer(qint64 size);
    // Takes back a buffer that was not filled.
    void reuse(QByteArray buffer);
    // Bytes handed over and not yet taken on (written; assembling: hashed).
    qint64 pending() const;
    // No more pieces: drained() follows once everything is written.
    void finish();
    // Drops what is not written yet and stops.
    void stop();
    // Stops at once as a failure, told as one.
    void cancel();
    // Once drained: whether writing failed and why; assembling, the digest
    // of everything written.
    bool hasFailed() const { return failed_.load(); }
    const QString& error() const { return error_; }
    const QString& digest() const { return digest_; }

signals:
    // Bytes were taken on, this many so far: room for more.
    void written(qint64 total);
    // The writer stopped at a piece it could not write or read; drained() follows.
    void failed(QString error);
    // After finish(): everything is written, or the writer failed. Once.
    void drained();

private:
    void startWriting();
    void startAssembling();
    bool writeOut(WriterPiece& piece);
    bool assemble(WriterPiece& piece);
    // Hashed here, then on to the disk's stage.
    bool pass(QByteArray bytes);
    void fail(QString why);
    void postDrained();
    template <class F>
    void post(F&& f);

    QFile& file_;
    std::optional<QFile> source_;
    int64_t sourceSize_ = 0;
    std::unique_ptr<Sha256> hash_;
    SpareBuffers spares_;
    qint64 written_ = 0;  // on the disk stage's thread
    qint64 passed_ = 0;   // on the assembling stage's thread
    QString error_, digest_;
    std::atomic<bool> failed_{false};
    std::atomic<bool> drainedPosted_{false};
    // Last: their threads end before the rest goes.
    WriterStage disk_;
    std::optional<WriterStage> assembly_;
};

}  // namespace ostrel
