// The blocking pool, the coroutine mutex, and the drain of in-process servers.
#include <gtest/gtest.h>

#include <functional>

#include <atomic>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include "core/async_mutex.hpp"
#include "core/blocking_pool.hpp"
#include "http/extract.hpp"
#include "support/test_server.hpp"

namespace zarn {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// Follows work across threads and checks what is left of it when it ends, is abandoned or is shut
// down. The pool is used both through run_blocking, which a coroutine awaits, and through submit
// directly. The mutex and run_blocking tests drive their coroutines with an io_context, whose run
// or poll returns once nothing is left to do, so a coroutine that never resumes shows up in a flag
// or counter and not as a hang. The last test stops a real server in the middle of a request.
TEST(BlockingPool, ResultsAndExceptionsComeBack) {
    asio::io_context ioc;
    auto task = [&]() -> Awaitable<std::string> {
        auto io_thread = std::this_thread::get_id();
        auto value = co_await run_blocking([&] {
            EXPECT_NE(std::this_thread::get_id(), io_thread);
            return std::string("done");
        });
        EXPECT_EQ(std::this_thread::get_id(), io_thread); // resumed on the coroutine's own thread
        bool thrown = false;
        try {
            // The exception is thrown on a pool thread and must surface here, at the co_await,
            // with its type and text intact.
            co_await run_blocking([]() -> int { throw std::runtime_error("boom"); });
        } catch (const std::runtime_error& e) {
            thrown = std::string(e.what()) == "boom";
        }
        EXPECT_TRUE(thrown);
        co_await run_blocking([] {});
        co_return value;
    };
    // co_spawn only queues the coroutine; ioc.run() below executes it on this thread. Calling
    // get() before run() would wait forever.
    auto result = asio::co_spawn(ioc, task(), asio::use_future);
    ioc.run();
    EXPECT_EQ(result.get(), "done");
}

TEST(BlockingPool, AnAbandoningJobNeverResumesItsCoroutine) {
    asio::io_context ioc;
    // Its destructor records that the coroutine frame holding it was destroyed, the only trace
    // left by a coroutine that never resumes.
    struct Unwound {
        bool* flag;
        ~Unwound() { *flag = true; }
    };
    bool resumed = false, unwound = false, completed = false;
    auto abandoned = [&]() -> Awaitable<void> {
        Unwound guard{&unwound};
        co_await run_blocking([] { abandon_awaiting_coroutine(); });
        resumed = true;
    };
    // This handler would run if the coroutine returned or threw, so completed staying false means
    // it did neither.
    asio::co_spawn(ioc, abandoned(), [&](std::exception_ptr) { completed = true; });
    ioc.run(); // returns once nothing waits any more
    EXPECT_FALSE(resumed);
    EXPECT_FALSE(completed);
    EXPECT_TRUE(unwound) << "the frames are destroyed, not leaked";

    // The mark belongs to that one job: the next jobs, on whichever thread, resume as usual.
    ioc.restart();
    int resumptions = 0;
    auto ordinary = [&]() -> Awaitable<void> {
        for (int i = 0; i < 20; ++i) {
            co_await run_blocking([] {});
            ++resumptions;
        }
    };
    asio::co_spawn(ioc, ordinary(), asio::detached);
    ioc.run();
    EXPECT_EQ(resumptions, 20);
}

TEST(BlockingPool, ShutdownWaitsForRunningWorkAndDropsTheRest) {
    // With a single thread the second job has to wait in the queue while the first one sleeps.
    BlockingPool pool(1);
    std::atomic<int> ran{0};
    // The test waits for this flag before the shutdown; otherwise the first job could still be
    // queued and be dropped as well.
    std::atomic<bool> started{false};
    pool.submit([&] {
        started = true;
        std::this_thread::sleep_for(100ms);
        ++ran;
    });
    pool.submit([&] { ran += 10; });
    while (!started) std::this_thread::yield();
    pool.shutdown();
    // The jobs add 1, 10 and 100, so the sum tells which of them ran: 1 means the queued one was
    // dropped.
    EXPECT_EQ(ran, 1);
    // Submitting after the shutdown is allowed and simply does nothing.
    pool.submit([&] { ran += 100; });
    EXPECT_EQ(ran, 1);
}

TEST(BlockingPool, ThreadsNeverOutnumberTheJobsInFlight) {
    // Chains of jobs, each starting its next one as it hands its result on, the way awaiting
    // coroutines do: never more than `kChains` jobs in flight, so never more threads.
    constexpr int kChains = 16;
    // Each chain counts down from 400 to 0, which makes 401 jobs, or 6,416 for all 16 chains.
    constexpr int kLinks = 400;
    // The pool may grow to 512 threads, far above the 16 chains, so only the reuse of idle threads
    // can keep the count low. The 200 ms are the keep-alive tested further down.
    BlockingPool pool(512, 200ms);
    std::atomic<int> in_flight{0}, max_in_flight{0}, done{0};
    std::atomic<std::size_t> max_threads{0};
    std::function<void(int)> start = [&](int left) {
        int now = ++in_flight;
        // Raises the maximum without a lock. A failed exchange reloads seen, so the loop ends once
        // this value is stored or another thread has stored one at least as high.
        for (int seen = max_in_flight; now > seen && !max_in_flight.compare_exchange_weak(seen, now);) {
        }
        pool.submit(
            [&] {
                std::this_thread::sleep_for(std::chrono::microseconds(50));
                for (std::size_t t = pool.thread_count(), seen = max_threads;
                     t > seen && !max_threads.compare_exchange_weak(seen, t);) {
                }
            },
            [&, left] {
                // The count drops before the next link starts, so a chain never counts as two jobs
                // at once. left is captured by value because the call to start that owned it may
                // have returned by now.
                --in_flight;
                if (left > 0) {
                    start(left - 1);
                } else {
                    ++done;
                }
            });
    };
    for (int c = 0; c < kChains; ++c) start(kLinks);
    while (done < kChains) std::this_thread::sleep_for(1ms);
    EXPECT_LE(max_in_flight, kChains);
    EXPECT_LE(max_threads, static_cast<std::size_t>(kChains) + 2);

    // One job at a time reuses one thread; idle threads leave after their keep-alive.
    std::this_thread::sleep_for(400ms);
    // The 400 ms pause is twice the keep-alive, so every idle thread has had time to leave.
    EXPECT_EQ(pool.thread_count(), 0u);
    for (int i = 0; i < 50; ++i) {
        std::atomic<bool> ran{false};
        pool.submit([&] { ran = true; });
        while (!ran) std::this_thread::yield();
        // Gives the thread time to become idle again before the next job, yet stays far below the
        // keep-alive, so it does not leave.
        std::this_thread::sleep_for(100us);
    }
    EXPECT_EQ(pool.thread_count(), 1u);
}

TEST(AsyncMutex, HoldersNeverOverlap) {
    asio::io_context ioc;
    AsyncMutex<std::vector<int>> mutex;
    std::atomic<int> inside{0};
    // A plain int is enough, because it is written only while the mutex is held and read after the
    // threads are joined.
    int max_inside = 0;
    auto worker = [&](int id) -> Awaitable<void> {
        for (int i = 0; i < 20; ++i) {
            auto guard = co_await mutex.lock();
            max_inside = std::max(max_inside, ++inside);
            asio::steady_timer t(co_await asio::this_coro::executor, 1ms);
            co_await t.async_wait(asio::use_awaitable); // held across a suspension
            guard->push_back(id);
            // This comes before the guard is released at the end of the loop body, so the next
            // holder starts counting from zero.
            --inside;
        }
    };
    for (int id = 0; id < 8; ++id) asio::co_spawn(ioc, worker(id), asio::detached);
    std::vector<std::thread> threads;
    // Four threads run the same context, so the workers could really overlap if the mutex let
    // them.
    for (int i = 0; i < 4; ++i) threads.emplace_back([&] { ioc.run(); });
    for (auto& t : threads) t.join();
    EXPECT_EQ(max_inside, 1);
    AsyncMutex<std::vector<int>>::Guard g;
    // Succeeds only if the last worker has released the mutex. The size is then 8 workers * 20
    // rounds = 160, so no push was lost.
    ASSERT_TRUE(mutex.try_lock(g));
    EXPECT_EQ(g->size(), 160u);
}

TEST(AsyncMutex, CloseDropsTheWaitersAndResumesNoOneAfterwards) {
    asio::io_context ioc;
    AsyncMutex<int> mutex;
    AsyncMutex<int>::Guard held;
    // The test holds the mutex itself, so each waiter must suspend in lock().
    ASSERT_TRUE(mutex.try_lock(held));
    struct Unwound {
        int* count;
        ~Unwound() { ++*count; }
    };
    int unwound = 0, resumed = 0, completed = 0;
    auto waiter = [&]() -> Awaitable<void> {
        Unwound mark{&unwound};
        auto guard = co_await mutex.lock();
        ++resumed;
    };
    auto spawn = [&] { asio::co_spawn(ioc, waiter(), [&](std::exception_ptr) { ++completed; }); };
    spawn();
    spawn();
    // poll runs what is ready and returns without blocking, which brings both coroutines as far as
    // their wait.
    ioc.poll();
    ASSERT_EQ(unwound, 0) << "both wait in line";

    mutex.close();
    spawn(); // too late: never resumed either
    ioc.poll();
    EXPECT_EQ(unwound, 3) << "the frames are destroyed, not leaked";
    held.release(); // hands the mutex to no one
    ioc.poll();
    EXPECT_EQ(resumed, 0);
    EXPECT_EQ(completed, 0);
}

// A handler that takes a while, to see the drain wait for it.
std::atomic<bool> slow_started{false};
Awaitable<Reply> slow_handler() {
    // Set before the wait, so the test knows that the request is in progress when it begins the
    // shutdown.
    slow_started = true;
    asio::steady_timer t(co_await asio::this_coro::executor, 300ms);
    co_await t.async_wait(asio::use_awaitable);
    co_return text_reply(200, std::string(100'000, 's'));
}

// A plain function, not a coroutine; the server has to turn its exception into a 500 whose error
// text ends with the message.
Reply throwing_handler() {
    throw std::runtime_error("kaputt");
}

TEST(Drain, RequestInProgressGetsItsWholeReply) {
    Router router;
    router.route("/slow", MethodRouter().on("GET", bind_handler(&slow_handler)));
    router.route("/throw", MethodRouter().on("GET", bind_handler(&throwing_handler)));
    auto dir = std::make_unique<testkit::TempDir>();
    auto server = std::make_unique<test::TestServer>(std::move(router), test::make_test_state(dir->path()));
    // Kept in a variable because the last check needs the port after the server object is gone.
    auto port = server->port();

    auto thrown = server->get("/throw");
    EXPECT_EQ(thrown.status, 500);
    EXPECT_EQ(parse_json(thrown.body).value()["error"], "内部错误：kaputt");

    // One finished exchange leaves this connection open between two requests, which also shows
    // that a 500 does not close it.
    test::HttpConnection idle(port);
    idle.send(test::make_request("GET", "/throw"));
    ASSERT_EQ(idle.read_reply().status, 500);

    test::HttpConnection busy(port);
    busy.send(test::make_request("GET", "/slow"));
    while (!slow_started) std::this_thread::sleep_for(1ms);
    server->begin_shutdown();
    // The idle connection is closed while the slow request may still be running, so it does not
    // have to wait for that one.
    EXPECT_TRUE(idle.wait_closed(2000));
    auto reply = busy.read_reply();
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body.size(), 100'000u);
    EXPECT_TRUE(reply.closed); // no further request is read
    server.reset();            // returns once every connection has closed
    // The port no longer accepts connections, so the constructor throws.
    EXPECT_THROW(test::HttpConnection{port}, std::runtime_error);
}

} // namespace
} // namespace zarn
