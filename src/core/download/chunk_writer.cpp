#include "chunk_writer.h"

#if defined(Q_OS_LINUX)
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace ostrel {

ChunkWriter::ChunkWriter(QFile& file) : file_(file), thread_([this] { run(); }) {}

ChunkWriter::~ChunkWriter() {
    stop();
    thread_.join();
}

void ChunkWriter::enqueue(QByteArray chunk) {
    {
        std::lock_guard lock(mutex_);
        pending_ += chunk.size();
        queue_.push_back(std::move(chunk));
    }
    wake_.notify_one();
}

QByteArray SpareBuffers::take(qint64 size) {
    QByteArray spare;
    {
        std::lock_guard lock(mutex_);
        if (!spare_.empty()) {
            spare = std::move(spare_.back());
            spare_.pop_back();
        }
    }
    if (spare.capacity() < size) return QByteArray(size, Qt::Uninitialized);
    spare.resize(size);  // within its capacity: no new memory
    return spare;
}

void SpareBuffers::give(QByteArray buffer) {
    std::lock_guard lock(mutex_);
    if (spare_.size() < 8) spare_.push_back(std::move(buffer));
}

QByteArray ChunkWriter::buffer(qint64 size) { return spares_.take(size); }

void ChunkWriter::reuse(QByteArray buffer) { spares_.give(std::move(buffer)); }

qint64 ChunkWriter::pending() const {
    std::lock_guard lock(mutex_);
    return pending_;
}

void ChunkWriter::finish() {
    {
        std::lock_guard lock(mutex_);
        finishing_ = true;
    }
    wake_.notify_one();
}

void ChunkWriter::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        queue_.clear();
        pending_ = 0;
    }
    wake_.notify_one();
}

// Signals are emitted on the thread the writer belongs to; a posted call
// to a writer already destroyed is dropped by Qt.
template <class F>
void ChunkWriter::post(F&& f) {
    QMetaObject::invokeMethod(this, std::forward<F>(f), Qt::QueuedConnection);
}

void ChunkWriter::run() {
#if defined(Q_OS_LINUX)
    // Behind the window's thread when both want a core: a write can wait a few
    // milliseconds, a frame cannot. With a core to itself it is as fast as before.
    setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 10);
#endif
    qint64 total = 0;
    for (;;) {
        QByteArray chunk;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || finishing_ || !queue_.empty(); });
            if (stopping_) return;
            if (queue_.empty()) {
                lock.unlock();
                post([this] { emit drained(); });
                return;
            }
            chunk = std::move(queue_.front());
            queue_.pop_front();
        }
        if (file_.write(chunk) != chunk.size()) {
            post([this, error = file_.errorString()] {
                emit failed(error);
                emit drained();
            });
            return;
        }
        total += chunk.size();
        {
            std::lock_guard lock(mutex_);
            if (stopping_) return;
            pending_ -= chunk.size();
        }
        spares_.give(std::move(chunk));
        post([this, total] { emit written(total); });
    }
}

}  // namespace ostrel
