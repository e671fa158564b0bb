#include "core/blocking_pool.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

namespace zarn {

// A thread is started only when no thread is idle or coming back: every submit that finds one
// claims it (`idle` counts the idle threads no job has claimed yet, `returning - claims` the
// returning ones), so two submits never count the same thread, and a queued job waits for a
// thread that is already on its way to it.
struct BlockingPool::Shared {
    struct Job {
        std::move_only_function<void()> work;
        std::move_only_function<void()> then;
    };
    std::mutex mutex;
    std::condition_variable work_ready;
    std::condition_variable all_done;
    std::deque<Job> queue;
    std::size_t threads = 0;
    std::size_t idle = 0;      // waiting and not yet claimed by a submit
    std::size_t notified = 0;  // claimed and woken, not yet running their job
    std::size_t returning = 0; // done with their work, handing the result on
    std::size_t claims = 0;    // queued jobs that returning threads will take (never above `returning`)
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
    submit(std::move(job), nullptr);
}

void BlockingPool::submit(std::move_only_function<void()> work, std::move_only_function<void()> then) {
    std::unique_lock lock(shared_->mutex);
    if (shared_->stopped) return;
    shared_->queue.push_back({std::move(work), std::move(then)});
    // Threads already on their way to the queue (woken, or coming back with a claim) take every
    // job in it: one whose own job another thread took is as good as an idle one.
    if (shared_->queue.size() <= shared_->notified + shared_->claims) return;
    // A thread that just finished its work comes back to the queue on its own: most often the
    // job that finished is what submits the next one.
    if (shared_->returning > shared_->claims) {
        ++shared_->claims;
        return;
    }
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
        job.work();
        job.work = nullptr;
        if (job.then) {
            // Counted as coming back before `then` lets the waiting side go on, so a submit it
            // makes right away finds this thread instead of starting another.
            lock.lock();
            ++shared->returning;
            lock.unlock();
            job.then();
            job.then = nullptr;
            lock.lock();
            // Whichever returning thread comes first takes a claimed job; the count stays true.
            --shared->returning;
            if (shared->claims > 0) --shared->claims;
        } else {
            lock.lock();
        }
    }
    if (--shared->threads == 0) shared->all_done.notify_all();
}

} // namespace

void BlockingPool::shutdown() {
    std::deque<Shared::Job> dropped;
    std::unique_lock lock(shared_->mutex);
    shared_->stopped = true;
    dropped.swap(shared_->queue);
    shared_->work_ready.notify_all();
    shared_->all_done.wait(lock, [&] { return shared_->threads == 0; });
    lock.unlock();
    // `dropped` is destroyed here, outside the lock: its jobs may own awaiting coroutines' state.
}

namespace {

thread_local bool job_abandoned = false;

} // namespace

void abandon_awaiting_coroutine() {
    job_abandoned = true;
}

void detail::begin_awaited_job() {
    job_abandoned = false;
}

bool detail::awaited_job_abandoned() {
    return std::exchange(job_abandoned, false);
}

BlockingPool& blocking_pool() {
    // Never destroyed: detached threads may still touch it while the process exits.
    static BlockingPool* pool = new BlockingPool(512);
    return *pool;
}

} // namespace zarn
