#include "core/blocking_pool.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace zarn {

// A thread is started only when no thread is idle: every submit that finds an idle thread claims
// it (`idle` counts the idle threads no job has claimed yet), so two submits never count the same
// one, and a queued job waits for a thread that is already on its way to it.
struct BlockingPool::Shared {
    std::mutex mutex;
    std::condition_variable work_ready;
    std::condition_variable all_done;
    std::deque<std::move_only_function<void()>> queue;
    std::size_t threads = 0;
    std::size_t idle = 0;     // waiting and not yet claimed by a submit
    std::size_t notified = 0; // claimed and woken, not yet running their job
    std::chrono::steady_clock::duration keep_alive{};
    bool stopped = false;
};

namespace {

void worker(std::shared_ptr<BlockingPool::Shared> shared);

} // namespace

BlockingPool::BlockingPool(std::size_t max_threads, std::chrono::steady_clock::duration idle_keep_alive)
    : shared_(std::make_shared<Shared>()), max_threads_(max_threads == 0 ? 1 : max_threads) {
    shared_->keep_alive = idle_keep_alive;
}

BlockingPool::~BlockingPool() {
    shutdown();
}

void BlockingPool::submit(std::move_only_function<void()> job) {
    std::unique_lock lock(shared_->mutex);
    if (shared_->stopped) return;
    shared_->queue.push_back(std::move(job));
    if (shared_->idle > 0) {
        --shared_->idle;
        ++shared_->notified;
        shared_->work_ready.notify_one();
        return;
    }
    // Every thread is busy (or already claimed): a new one, up to the bound; past it the job
    // waits for the first thread that comes free.
    if (shared_->threads >= max_threads_) return;
    ++shared_->threads;
    std::thread(worker, shared_).detach();
}

std::size_t BlockingPool::thread_count() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->threads;
}

namespace {

void worker(std::shared_ptr<BlockingPool::Shared> shared) {
    std::unique_lock lock(shared->mutex);
    while (!shared->stopped) {
        if (shared->queue.empty()) {
            ++shared->idle;
            const auto deadline = std::chrono::steady_clock::now() + shared->keep_alive;
            bool claimed = false;
            while (!shared->stopped) {
                if (shared->work_ready.wait_until(lock, deadline) == std::cv_status::timeout) {
                    // A submit may have claimed this thread just as the wait ran out.
                    claimed = shared->notified > 0;
                    break;
                }
                if (shared->notified > 0) {
                    claimed = true;
                    break;
                }
            }
            if (claimed) {
                --shared->notified;
            } else {
                // Left after a while idle, or stopped: this thread is no longer counted idle.
                --shared->idle;
                break;
            }
            if (shared->queue.empty()) continue;
        }
        auto job = std::move(shared->queue.front());
        shared->queue.pop_front();
        lock.unlock();
        job();
        job = nullptr;
        lock.lock();
    }
    if (--shared->threads == 0) shared->all_done.notify_all();
}

} // namespace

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
