/*
 * Writes a file in the background through one or two stages, each a queue served in order by its
 * own thread. Without a source, chunks go straight to the disk stage. With one, an assembling
 * stage comes first: it takes queued bytes or reads stretches of the source, hashes them in output
 * order and passes them on, waiting when the disk falls behind. Buffers circulate between the
 * stages and the caller through a shared pool. After finish() the queues run dry and drained is
 * posted; a failure or a cancel empties them at once.
 */
#include "chunk_writer.h"

#include <algorithm>

#if defined(Q_OS_LINUX)
#include <sys/resource.h>
#include <unistd.h>
#endif

#include "core/common/files.h"
#include "core/common/sha256.h"

namespace ostrel {

namespace {
// How much the assembling stage may get ahead of the disk.
constexpr qint64 kMaxAhead = 8 << 20;
constexpr qint64 kCopyChunk = 1 << 20;
}  // namespace

QByteArray SpareBuffers::take(qint64 size) {
    QByteArray spare;
    {
        std::lock_guard lock(mutex_);
        if (!spare_.empty()) {
            spare = std::move(spare_.back());
            spare_.pop_back();
        }
    }
    // A spare that is too small has already left the pool and is dropped here, so undersized
    // buffers don't pile up. The contents are uninitialized or left over from earlier use, so the
    // caller must fill all of it.
    if (spare.capacity() < size) return QByteArray(size, Qt::Uninitialized);
    spare.resize(size);  // within its capacity: no new memory
    return spare;
}

void SpareBuffers::give(QByteArray buffer) {
    std::lock_guard lock(mutex_);
    // At most eight spares are kept; a further one is simply freed, which bounds the memory the
    // pool holds.
    if (spare_.size() < 8) spare_.push_back(std::move(buffer));
}

void WriterStage::start(Serve serve, std::function<void(qint64)> served, std::function<void()> emptied,
                        bool background) {
    serve_ = std::move(serve);
    served_ = std::move(served);
    emptied_ = std::move(emptied);
    background_ = background;
    thread_ = std::thread([this] { run(); });
}

// Doesn't wait for room, unlike pushWhenRoom; a caller that wants to limit the queue has to watch
// pending().
void WriterStage::push(WriterPiece piece) {
    {
        std::lock_guard lock(mutex_);
        pending_ += piece.bytes.size();
        queue_.push_back(std::move(piece));
    }
    wake_.notify_one();
}

bool WriterStage::pushWhenRoom(WriterPiece piece, qint64 most) {
    std::unique_lock lock(mutex_);
    // The limit is tested before the piece is added, so the queue may pass it by one piece, and a
    // piece larger than the limit still gets in. With 8 MiB allowed and 1 MiB pieces, one enters
    // at 7 MiB pending and the next waits. A stop or the end of the stage also wakes the wait,
    // otherwise the pushing thread could hang.
    room_.wait(lock, [&] { return stopping_ || ended_ || pending_ < most; });
    if (stopping_ || ended_) return false;
    pending_ += piece.bytes.size();
    queue_.push_back(std::move(piece));
    wake_.notify_one();
    return true;
}

qint64 WriterStage::pending() const {
    std::lock_guard lock(mutex_);
    return pending_;
}

void WriterStage::finish() {
    {
        std::lock_guard lock(mutex_);
        finishing_ = true;
    }
    wake_.notify_one();
}

// Blocks until the stage's thread has ended. True means that each queued piece was served and no
// stop came in between.
bool WriterStage::finishAndWait() {
    finish();
    std::unique_lock lock(mutex_);
    room_.wait(lock, [this] { return ended_; });
    return complete_;
}

void WriterStage::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        queue_.clear();
        pending_ = 0;
    }
    wake_.notify_all();
    room_.notify_all();
}

bool WriterStage::stopping() const {
    std::lock_guard lock(mutex_);
    return stopping_;
}

void WriterStage::join() {
    if (thread_.joinable()) thread_.join();
}

void WriterStage::end(bool complete) {
    {
        std::lock_guard lock(mutex_);
        ended_ = true;
        complete_ = complete && !stopping_;
    }
    room_.notify_all();
}

void WriterStage::run() {
#if defined(Q_OS_LINUX)
    // Behind the window's thread when both want a core: a write can wait a few
    // milliseconds, a frame cannot. With a core to itself it is as fast as before.
    if (background_) setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 10);
#endif
    for (;;) {
        WriterPiece piece;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || finishing_ || !queue_.empty(); });
            if (stopping_) break;
            // finishing_ alone doesn't end the loop: pieces still queued are served first. The
            // lock is released because end() takes the same mutex.
            if (queue_.empty()) {
                lock.unlock();
                end(true);
                emptied_();
                return;
            }
            piece = std::move(queue_.front());
            queue_.pop_front();
        }
        // Taken before serving, since serve_ may move the bytes away and leave the size at 0.
        const qint64 size = piece.bytes.size();
        if (!serve_(piece)) break;
        {
            std::lock_guard lock(mutex_);
            // stop() has already set pending_ to 0; subtracting after that would make it negative.
            if (stopping_) break;
            pending_ -= size;
        }
        room_.notify_all();
        // A copy piece carries no bytes of its own, so it isn't counted here, and progress covers
        // only the bytes that were handed in.
        if (size > 0) served_(size);
    }
    end(false);
}

ChunkWriter::ChunkWriter(QFile& file) : file_(file) { startWriting(); }

ChunkWriter::ChunkWriter(QFile& file, const QString& source) : file_(file) {
    source_.emplace(source);
    if (!source_->open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        throw FileSystemError("cannot open " + source.toStdString() + ": " + source_->errorString().toStdString());
    sourceSize_ = source_->size();
    hash_ = std::make_unique<Sha256>();
    startWriting();
    startAssembling();
}

ChunkWriter::~ChunkWriter() {
    // Both stages are stopped before either join: the assembling thread may be waiting on the disk
    // stage for room or for its end, and the stop releases it.
    stop();
    if (assembly_) assembly_->join();
    disk_.join();
}

// Signals are emitted on the thread the writer belongs to; a posted call
// to a writer already destroyed is dropped by Qt.
template <class F>
void ChunkWriter::post(F&& f) {
    QMetaObject::invokeMethod(this, std::forward<F>(f), Qt::QueuedConnection);
}

void ChunkWriter::startWriting() {
    // Depends on source_ being set before this call. With an assembling stage in front, that stage
    // reports progress and drained, and the disk stage stays silent.
    const bool alone = !source_;
    disk_.start([this](WriterPiece& piece) { return writeOut(piece); },
                [this, alone](qint64 bytes) {
                    written_ += bytes;
                    // The total is copied into the posted call, so the receiving thread doesn't
                    // read the counter this thread keeps changing.
                    if (alone) post([this, total = written_] { emit written(total); });
                },
                [this, alone] {
                    if (alone) postDrained();
                },
                true);
}

void ChunkWriter::startAssembling() {
    assembly_.emplace();
    assembly_->start([this](WriterPiece& piece) { return assemble(piece); },
                     [this](qint64 bytes) {
                         passed_ += bytes;
                         post([this, total = passed_] { emit written(total); });
                     },
                     [this] {
                         // A failure or a stop has been told already.
                         if (!disk_.finishAndWait()) return;
                         // Computed only once the disk stage has written everything, and stored
                         // before drained is posted, so a handler of drained finds it ready.
                         digest_ = hash_->finalHex();
                         postDrained();
                     },
                     false);
}

bool ChunkWriter::writeOut(WriterPiece& piece) {
    if (file_.write(piece.bytes) != piece.bytes.size()) {
        fail(file_.errorString());
        return false;
    }
    spares_.give(std::move(piece.bytes));
    return true;
}

bool ChunkWriter::pass(QByteArray bytes) {
    // Hashed before the move, which empties bytes. One thread passes the pieces on in order, so
    // the digest covers copied and handed-in bytes as they lie in the output.
    hash_->update(bytes);
    return disk_.pushWhenRoom(WriterPiece{std::move(bytes)}, kMaxAhead);
}

bool ChunkWriter::assemble(WriterPiece& piece) {
    // A negative from marks a piece that brings its own bytes; otherwise it names a stretch of the
    // source, copied in chunks of up to 1 MiB.
    if (piece.from < 0) return pass(std::move(piece.bytes));
    for (int64_t done = 0; done < piece.length;) {
        if (assembly_->stopping()) return false;
        const int64_t n = std::min<int64_t>(kCopyChunk, piece.length - done);
        const int64_t at = piece.from + done;
        // Past the source's end a find reads zeros.
        const int64_t fromFile = std::clamp<int64_t>(sourceSize_ - at, 0, n);
        QByteArray buffer = spares_.take(n);
        if (fromFile > 0) {
            if (!source_->seek(at)) {
                fail(source_->errorString());
                return false;
            }
            // A read may return less than asked, so it repeats until the part inside the source is
            // complete. An end of file here means the source shrank after its size was taken.
            for (int64_t got = 0; got < fromFile;) {
                const qint64 r = source_->read(buffer.data() + got, fromFile - got);
                if (r <= 0) {
                    fail(QStringLiteral("the installed file changed while it was read"));
                    return false;
                }
                got += r;
            }
        }
        std::fill(buffer.begin() + fromFile, buffer.begin() + n, '\0');
        if (!pass(std::move(buffer))) return false;
        done += n;
    }
    return true;
}

void ChunkWriter::enqueue(QByteArray chunk) { (assembly_ ? *assembly_ : disk_).push(WriterPiece{std::move(chunk)}); }

void ChunkWriter::copy(int64_t from, int64_t length) {
    // Does nothing without a source. The piece has no bytes, so pending() doesn't reflect queued
    // copies.
    if (assembly_) assembly_->push(WriterPiece{{}, from, length});
}

QByteArray ChunkWriter::buffer(qint64 size) { return spares_.take(size); }

void ChunkWriter::reuse(QByteArray buffer) { spares_.give(std::move(buffer)); }

qint64 ChunkWriter::pending() const { return (assembly_ ? *assembly_ : disk_).pending(); }

void ChunkWriter::finish() { (assembly_ ? *assembly_ : disk_).finish(); }

void ChunkWriter::stop() {
    if (assembly_) assembly_->stop();
    disk_.stop();
}

void ChunkWriter::cancel() {
    stop();
    // Set so that a write or read failure arriving later isn't reported on top of the cancel.
    failed_ = true;
    post([this] { emit failed({}); });
    postDrained();
}

void ChunkWriter::fail(QString why) {
    // Either stage's thread may get here; the exchange lets only the first failure through, so its
    // reason is the one kept.
    if (failed_.exchange(true)) return;
    error_ = why;
    // Stops both stages, so that the one that didn't fail neither goes on working nor waits for
    // the other.
    stop();
    post([this, why] { emit failed(why); });
    postDrained();
}

// drained is awaited, and an awaited signal must come once: each emission
// queues a resumption of whoever awaited it.
void ChunkWriter::postDrained() {
    if (drainedPosted_.exchange(true)) return;
    post([this] { emit drained(); });
}

}  // namespace ostrel
