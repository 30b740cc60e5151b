#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include <QByteArray>
#include <QFile>
#include <QObject>

namespace ostrel {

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

// Writes a download's chunks to its file on a thread of its own, in order,
// so that the disk and the digest (computed on the caller's thread) work at
// the same time. Its signals arrive on the thread that created it.
class ChunkWriter : public QObject {
    Q_OBJECT
public:
    // The file must be open for writing; it is used by the writer thread only
    // until the writer is destroyed.
    explicit ChunkWriter(QFile& file);
    ~ChunkWriter() override;

    void enqueue(QByteArray chunk);
    // A buffer of `size` bytes for the next chunk: one already written when
    // there is one. Fresh memory costs a page fault per page on first use,
    // enough at this rate to hold up the window's frames.
    QByteArray buffer(qint64 size);
    // Takes back a buffer that was not filled.
    void reuse(QByteArray buffer);
    // Bytes handed over and not yet written.
    qint64 pending() const;
    // No more chunks: drained() follows once everything is written.
    void finish();
    // Drops what is not written yet and stops.
    void stop();

signals:
    // After every chunk written, with the bytes written so far.
    void written(qint64 total);
    // The writer stopped at a chunk it could not write; drained() follows.
    void failed(QString error);
    // After finish(): everything is written, or the writer failed.
    void drained();

private:
    void run();
    template <class F>
    void post(F&& f);

    QFile& file_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<QByteArray> queue_;
    SpareBuffers spares_;
    qint64 pending_ = 0;
    bool finishing_ = false;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace ostrel
