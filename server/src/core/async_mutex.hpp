#pragma once
// A mutex for coroutines: awaiting the lock suspends instead of blocking the io thread, and
// the guard may be held across suspension points. Waiters are served in arrival order.
//
//   auto guard = co_await state->downloads->lock();
//   (*guard)["model"].status = "downloading";
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace zarn {

template <class T> class AsyncMutex {
  public:
    class Guard {
      public:
        Guard() = default;
        explicit Guard(AsyncMutex* owner) : owner_(owner) {}
        Guard(Guard&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)) {}
        Guard& operator=(Guard&& other) noexcept {
            if (this != &other) {
                release();
                owner_ = std::exchange(other.owner_, nullptr);
            }
            return *this;
        }
        ~Guard() { release(); }
        T& operator*() const { return owner_->value_; }
        T* operator->() const { return &owner_->value_; }
        void release() {
            if (owner_) std::exchange(owner_, nullptr)->unlock();
        }

      private:
        AsyncMutex* owner_ = nullptr;
    };

    AsyncMutex() = default;
    explicit AsyncMutex(T value) : value_(std::move(value)) {}

    boost::asio::awaitable<Guard> lock() {
        namespace asio = boost::asio;
        co_await asio::async_initiate<const asio::use_awaitable_t<>&, void()>(
            [this](auto handler) {
                std::unique_lock lock(mutex_);
                // Closed: the caller is never resumed; dropping the handler unwinds its frames.
                if (closed_) return;
                if (!locked_) {
                    locked_ = true;
                    lock.unlock();
                    // Resume through the handler's executor, never inline inside initiation.
                    auto ex = asio::get_associated_executor(handler);
                    asio::post(ex, std::move(handler));
                    return;
                }
                // Remember how to resume this waiter: post its handler to its own executor.
                waiters_.emplace_back([h = std::move(handler)]() mutable {
                    auto ex = asio::get_associated_executor(h);
                    asio::post(ex, std::move(h));
                });
            },
            asio::use_awaitable);
        co_return Guard(this);
    }

    // Lock from a thread that may block (the blocking pool, never an io thread): waits in line
    // with the coroutines. Download transfers running on the pool report progress this way.
    Guard lock_blocking() {
        std::unique_lock lock(mutex_);
        if (!locked_) {
            locked_ = true;
            return Guard(this);
        }
        struct Turn {
            std::mutex mutex;
            std::condition_variable ready;
            bool granted = false;
        };
        auto turn = std::make_shared<Turn>();
        waiters_.emplace_back([turn] {
            {
                std::lock_guard g(turn->mutex);
                turn->granted = true;
            }
            turn->ready.notify_one();
        });
        lock.unlock();
        std::unique_lock wait(turn->mutex);
        turn->ready.wait(wait, [&] { return turn->granted; });
        return Guard(this);
    }

    // Lock without waiting; an empty guard when it is held.
    bool try_lock(Guard& out) {
        std::lock_guard lock(mutex_);
        if (locked_) return false;
        locked_ = true;
        out = Guard(this);
        return true;
    }

    // Ends the mutex's part in a runtime that is going away (once no io thread and no thread of
    // the blocking pool runs any more, before the io_contexts are destroyed): the coroutines
    // waiting for it are dropped, never resumed, and a later lock() never resumes its caller.
    // A guard released afterwards (its frame destroyed with its io_context) hands the mutex to no
    // one, so nothing is ever posted to a context that is gone. No thread may wait in
    // lock_blocking(): it would wait for ever.
    void close() {
        std::deque<std::move_only_function<void()>> dropped;
        {
            std::lock_guard lock(mutex_);
            closed_ = true;
            dropped.swap(waiters_);
        }
        // Destroyed outside the lock: each handler unwinds its coroutine through its own executor.
    }

  private:
    void unlock() {
        std::unique_lock lock(mutex_);
        if (waiters_.empty()) {
            locked_ = false;
            return;
        }
        // Hand the lock straight to the next waiter.
        auto next = std::move(waiters_.front());
        waiters_.pop_front();
        lock.unlock();
        next();
    }

    std::mutex mutex_;
    bool locked_ = false;
    bool closed_ = false;
    std::deque<std::move_only_function<void()>> waiters_;
    T value_{};
};

} // namespace zarn
