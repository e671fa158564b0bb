#include "core/blocking_pool.hpp"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace zarn {

struct BlockingPool::Shared {
    std::mutex mutex;
    std::condition_variable work_ready;
    std::condition_variable all_done;
    std::deque<std::move_only_function<void()>> queue;
    std::size_t threads = 0;
    std::size_t idle = 0;
    bool stopped = false;
};

namespace {

// An idle thread leaves after this long; the next job starts a new one.
constexpr auto kIdleKeepAlive = std::chrono::seconds(10);

} // namespace

BlockingPool::BlockingPool(std::size_t max_threads)
    : shared_(std::make_shared<Shared>()), max_threads_(max_threads == 0 ? 1 : max_threads) {}

BlockingPool::~BlockingPool() {
    shutdown();
}

void BlockingPool::submit(std::move_only_function<void()> job) {
    std::unique_lock lock(shared_->mutex);
    if (shared_->stopped) return;
    shared_->queue.push_back(std::move(job));
    if (shared_->idle > 0) {
        shared_->work_ready.notify_one();
        return;
    }
    if (shared_->threads >= max_threads_) return; // a busy thread picks it up when free
    ++shared_->threads;
    std::thread([shared = shared_] {
        std::unique_lock lock(shared->mutex);
        while (true) {
            if (shared->stopped) break;
            if (shared->queue.empty()) {
                ++shared->idle;
                bool woke = shared->work_ready.wait_for(
                    lock, kIdleKeepAlive, [&] { return shared->stopped || !shared->queue.empty(); });
                --shared->idle;
                if (!woke) break;
                continue;
            }
            auto job = std::move(shared->queue.front());
            shared->queue.pop_front();
            lock.unlock();
            job();
            job = nullptr;
            lock.lock();
        }
        if (--shared->threads == 0) shared->all_done.notify_all();
    }).detach();
}

void BlockingPool::shutdown() {
    std::deque<std::move_only_function<void()>> dropped;
    std::unique_lock lock(shared_->mutex);
    shared_->stopped = true;
    dropped.swap(shared_->queue);
    shared_->work_ready.notify_all();
    shared_->all_done.wait(lock, [&] { return shared_->threads == 0; });
    lock.unlock();
    // `dropped` is destroyed here, outside the lock: its jobs may own awaiting coroutines' state.
}

BlockingPool& blocking_pool() {
    // Never destroyed: detached threads may still touch it while the process exits.
    static BlockingPool* pool = new BlockingPool(512);
    return *pool;
}

} // namespace zarn
