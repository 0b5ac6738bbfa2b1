// The release thread: a queue of databases, freed one after another.
#include "server/db_release.h"

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "foundation/zallocator.h"
#include "foundation/zmalloc.h"

namespace {

class Releaser {
public:
    Releaser() = default;
    // Runs on exit: the databases still queued are released first, so that
    // no thread is left freeing while the process ends.
    ~Releaser() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        if (thread_.joinable()) thread_.join();
    }
    Releaser(const Releaser &) = delete;
    Releaser &operator=(const Releaser &) = delete;

    void add(graphDb *db) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (start()) {
                queue_.push_back(db);
                wake_.notify_all();
                return;
            }
        }
        release(db);
    }

    void wait() {
        std::unique_lock<std::mutex> lock(mutex_);
        done_.wait(lock, [this] { return queue_.empty() && !busy_; });
    }

private:
    // Starts the thread unless it runs; false when it cannot be had.  Called
    // with the lock held.
    bool start() {
        if (thread_.joinable()) return true;
        try {
            thread_ = std::thread([this] { run(); });
            return true;
        } catch (const std::system_error &) {
            return false;
        }
    }

    static void release(graphDb *db) {
        ZmallocBackgroundRelease background;
        graphDbFree(db);
    }

    void run() {
        std::unique_lock<std::mutex> lock(mutex_);
        while (true) {
            wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (queue_.empty()) return;  // stopping, nothing left
            graphDb *db = queue_.front();
            queue_.erase(queue_.begin());
            // An empty queue holds no block, so the count is back where it
            // was once every database handed over is gone.
            if (queue_.empty()) std::vector<graphDb *, ZAllocator<graphDb *>>().swap(queue_);
            busy_ = true;
            lock.unlock();
            release(db);
            lock.lock();
            busy_ = false;
            done_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_, done_;
    std::vector<graphDb *, ZAllocator<graphDb *>> queue_;  // a few at a time, in order
    bool busy_ = false;
    bool stopping_ = false;
    std::thread thread_;
};

Releaser &releaser() {
    static Releaser r;
    return r;
}

}  // namespace

void releaseDatabaseLater(graphDb *db) {
    if (db) releaser().add(db);
}

void waitForDatabaseReleases() { releaser().wait(); }
