#pragma once
// The pool for blocking work (file I/O, child-process waits, libcurl calls, image work) and the
// one helper a coroutine uses to await such work without holding an io thread.
//
//   auto bytes = co_await run_blocking([&] { return read_whole_file(path); });
//
// A thread is started only when none is idle, up to a limit (512 by default), so the threads
// never outnumber the jobs in flight; idle threads leave after a while.
#include <chrono>
#include <cstddef>
#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace zarn {

template <class T> using Awaitable = boost::asio::awaitable<T>;

class BlockingPool {
  public:
    // Idle threads leave after `idle_keep_alive`; the next job past the idle ones starts a new one.
    explicit BlockingPool(std::size_t max_threads = 512,
                          std::chrono::steady_clock::duration idle_keep_alive = std::chrono::seconds(10));
    ~BlockingPool();
    BlockingPool(const BlockingPool&) = delete;
    BlockingPool& operator=(const BlockingPool&) = delete;

    // Queues `job`; a thread runs it. After `shutdown` jobs are dropped.
    void submit(std::move_only_function<void()> job);
    // Queues `work`, then runs `then` on the same thread once the thread counts as free again:
    // `then` hands the result on (and may lead to the next submit, which that thread takes).
    void submit(std::move_only_function<void()> work, std::move_only_function<void()> then);
    // Drops the queued jobs that no thread has started and waits for the running ones.
    void shutdown();

    std::size_t max_threads() const { return max_threads_; }
    // Threads alive now, busy or idle.
    std::size_t thread_count() const;

    struct Shared;

  private:
    std::shared_ptr<Shared> shared_;
    std::size_t max_threads_;
};

// The process-wide pool; created on first use.
BlockingPool& blocking_pool();

// Called from blocking work that the process's shutdown cut short (an outgoing transfer aborted
// or refused): the coroutine awaiting this job through run_blocking is never resumed; its frames
// are destroyed instead, so that it acts on nothing the cut work left it with.
void abandon_awaiting_coroutine();

namespace detail {

template <class R> struct BlockingOutcome {
    std::optional<R> value;
    std::exception_ptr error;
    bool abandoned = false;
};
template <> struct BlockingOutcome<void> {
    std::exception_ptr error;
    bool abandoned = false;
};

// Brackets one job of run_blocking on its thread: whether abandon_awaiting_coroutine was called
// between the two.
void begin_awaited_job();
bool awaited_job_abandoned();

} // namespace detail

// Runs `fn` on the blocking pool and resumes the awaiting coroutine on its own executor with
// the result. An exception thrown by `fn` is rethrown in the coroutine. A job that calls
// abandon_awaiting_coroutine never resumes it.
template <class F> Awaitable<std::invoke_result_t<std::decay_t<F>&>> run_blocking(F&& fn) {
    using R = std::invoke_result_t<std::decay_t<F>&>;
    namespace asio = boost::asio;
    auto outcome = std::make_shared<detail::BlockingOutcome<R>>();
    // The initiation is a named object: GCC 12 mishandles temporaries with destructors inside
    // a co_await expression (they may be destroyed twice).
    auto initiation = [outcome, job = std::forward<F>(fn)](auto handler) mutable {
        auto ex = asio::get_associated_executor(handler);
        auto work = asio::prefer(ex, asio::execution::outstanding_work.tracked);
        auto shared_handler = std::make_shared<decltype(handler)>(std::move(handler));
        blocking_pool().submit(
            [outcome, job = std::move(job)]() mutable {
                detail::begin_awaited_job();
                try {
                    if constexpr (std::is_void_v<R>) {
                        job();
                    } else {
                        outcome->value.emplace(job());
                    }
                } catch (...) {
                    outcome->error = std::current_exception();
                }
                outcome->abandoned = detail::awaited_job_abandoned();
            },
            [outcome, work, shared_handler]() mutable {
                // Dropping the handler unwinds the coroutine's frames on its own executor.
                if (outcome->abandoned) return;
                asio::post(work, [shared_handler]() mutable { std::move (*shared_handler)(); });
            });
    };
    co_await asio::async_initiate<const asio::use_awaitable_t<>&, void()>(std::move(initiation),
                                                                          asio::use_awaitable);
    if (outcome->error) std::rethrow_exception(outcome->error);
    if constexpr (!std::is_void_v<R>) co_return std::move(*outcome->value);
}

// run_blocking for work whose escaped exception is a failure of the task the route answers for:
// the exception's text ("unknown error" for one that is not a std::exception) as the error.
template <class F>
Awaitable<std::expected<std::invoke_result_t<std::decay_t<F>&>, std::string>> run_blocking_task(F&& fn) {
    try {
        co_return co_await run_blocking(std::forward<F>(fn));
    } catch (const std::exception& e) {
        co_return std::unexpected(std::string(e.what()));
    } catch (...) {
        co_return std::unexpected(std::string("unknown error"));
    }
}

} // namespace zarn
