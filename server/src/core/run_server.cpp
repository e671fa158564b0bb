#include "core/run_server.hpp"

#include <malloc.h>
#include <sys/resource.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/blocking_pool.hpp"
#include "core/http_client.hpp"
#include "core/routes.hpp"
#include "http/server.hpp"
#include "image/image_routes.hpp"
#include "ollama/engine_routes.hpp"
#include "platform/env.hpp"
#include "store/workshop_store.hpp"
#include "update/update_routes.hpp"
#include "voice/voice_routes.hpp"

namespace zarn {

namespace asio = boost::asio;
namespace fs = std::filesystem;

std::uint16_t parse_port_setting(const std::optional<std::string>& value) {
    constexpr std::uint16_t kDefault = 3456;
    if (!value) return kDefault;
    std::string_view text = *value;
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return kDefault;
    unsigned long n = 0;
    for (char c : text) {
        n = n * 10 + static_cast<unsigned long>(c - '0');
        if (n > 65535) return kDefault;
    }
    return static_cast<std::uint16_t>(n);
}

ServerSettings read_server_settings() {
    ServerSettings s;
    s.port = parse_port_setting(env_var("ZARN_PORT"));
    std::error_code ec;
    s.base_dir = fs::current_path(ec);
    if (ec) s.base_dir = ".";
    auto data = env_var("ZARN_DATA_DIR");
    s.workshops_dir = data ? fs::path(*data) : s.base_dir / "data" / "workshops";
    auto output = env_var("ZARN_OUTPUT_DIR");
    s.output_dir = output ? fs::path(*output) : s.base_dir / "output";
    if (auto models = env_var("ZARN_MODELS_DIR")) {
        s.models_dir = *models;
    } else {
        auto parent = parent_or_none(s.workshops_dir);
        s.models_dir = (parent ? *parent : fs::path(".")) / "models";
    }
    return s;
}

StatePtr make_app_state(const ServerSettings& s) {
    for (const auto& dir : {s.workshops_dir, s.output_dir, s.models_dir}) {
        std::error_code ignored;
        fs::create_directories(dir, ignored);
    }
    auto state = std::make_shared<AppState>();
    state->base_dir = s.base_dir;
    state->workshops_dir = s.workshops_dir;
    state->output_dir = s.output_dir;
    state->models_dir = s.models_dir;
    state->started_at = std::chrono::steady_clock::now();
    state->port = s.port;
    return state;
}

namespace {

constexpr std::string_view kStartLine = "ZARN Korv 本地工作坊服务已启动：http://";
constexpr std::string_view kShutdownLine = "收到退出信号，正在优雅关闭 ZARN 服务...";

void print_line(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// Each start-up task runs on its own; whatever it ends with is dropped.
template <class T> void spawn_detached(asio::io_context& ioc, Awaitable<T> task) {
    asio::co_spawn(ioc, std::move(task), asio::detached);
}

// Connections and the files of their requests all need descriptors: take what the system
// allows (the soft limit is often 1024, the hard one far more).
void raise_descriptor_limit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
    limit.rlim_cur = limit.rlim_max;
    (void)::setrlimit(RLIMIT_NOFILE, &limit);
}

// `runtime_state` keeps the state for server_main, which closes its locks at the end.
Awaitable<int> run_server(asio::io_context& ioc, std::vector<asio::any_io_executor> workers,
                          StatePtr& runtime_state) {
    const auto process_start = std::chrono::system_clock::now();
    ServerSettings settings = read_server_settings();
    StatePtr state = make_app_state(settings);
    runtime_state = state;

    spawn_detached(ioc, autostart_engine());
    spawn_detached(ioc, autostart_image_engine(state->base_dir));
    spawn_detached(ioc, autostart_duplex_engine(state->models_dir, state->base_dir));
    spawn_detached(ioc, sync_web_bundle(state->workshops_dir));

    auto router = std::make_shared<Router>(build_router(state));
    print_line(std::string(kStartLine) + "127.0.0.1:" + std::to_string(state->port));

    HttpServer server(ioc, router, std::move(workers));
    // Ctrl+C is caught from the moment the socket opens; before, it ends the process the default
    // way. The catch is set up just before the bind, so that an interrupt sent as soon as the port
    // answers is never met by the default action; a failed bind returns before it is waited for.
    asio::signal_set interrupt(ioc, SIGINT);
    if (auto bound = server.listen(state->port); !bound) {
        std::fprintf(stderr, "bind failed: %s\n", bound.error().c_str());
        co_return 1;
    }
    // Only the server that owns the port cleans up: a second one started by mistake must not
    // remove what the first is writing.
    co_await run_blocking([&] { remove_stale_save_files(*state, process_start); });
    interrupt.async_wait([&server](const boost::system::error_code& ec, int) {
        if (ec) return;
        // Before the line: nothing reaches an engine or a download source after it, and what
        // waits on one is abandoned instead of holding the exit (or saving a failure's fallback).
        stop_outgoing_transfers();
        print_line(kShutdownLine);
        server.shutdown();
    });
    co_await server.serve();
    boost::system::error_code ignored;
    interrupt.cancel(ignored);
    co_return 0;
}

} // namespace

int server_main() {
    std::signal(SIGPIPE, SIG_IGN);
    raise_descriptor_limit();
    // glibc gives every thread that allocates its own arena, up to 8 per processor, and keeps
    // what each one freed: with the io threads and a pool of blocking threads that was 90 MB
    // after a few minutes of load. Four arenas keep the memory flat at no measurable cost in
    // throughput (bench/server-mixed); MALLOC_ARENA_MAX in the environment still wins.
    if (!std::getenv("MALLOC_ARENA_MAX")) ::mallopt(M_ARENA_MAX, 4);
    // One single-threaded io_context per logical processor; connections are spread over them, so
    // that a connection's work never hops between threads. The first also runs the accept loop,
    // the signal wait and the start-up tasks.
    const unsigned count = std::max(1u, std::thread::hardware_concurrency());
    std::vector<std::unique_ptr<asio::io_context>> contexts;
    std::vector<asio::any_io_executor> workers;
    for (unsigned i = 0; i < count; ++i) {
        contexts.push_back(std::make_unique<asio::io_context>(1));
        workers.push_back(contexts.back()->get_executor());
    }
    std::vector<asio::executor_work_guard<asio::io_context::executor_type>> keep_running;
    for (auto& c : contexts) keep_running.push_back(asio::make_work_guard(*c));

    asio::io_context& main_context = *contexts.front();
    int exit_code = 1;
    StatePtr state;
    auto served = [&](std::exception_ptr error, int code) {
        if (error) {
            try {
                std::rethrow_exception(error);
            } catch (const std::exception& e) {
                std::fprintf(stderr, "serve failed: %s\n", e.what());
            } catch (...) {
                std::fprintf(stderr, "serve failed\n");
            }
            code = 1;
        }
        exit_code = code;
        for (auto& c : contexts) c->stop();
    };
    asio::co_spawn(main_context, run_server(main_context, workers, state), served);
    std::vector<std::thread> threads;
    for (std::size_t i = 1; i < contexts.size(); ++i) threads.emplace_back([&c = *contexts[i]] { c.run(); });
    main_context.run();
    for (auto& t : threads) t.join();
    // Pending tasks are abandoned with the runtime; blocking work already running ends first.
    blocking_pool().shutdown();
    // Nothing runs any more. What waits on a lock of the state is dropped while every context
    // still exists: a frame destroyed with its context then finds no waiter to hand a lock to,
    // and nothing that holds a handler or an executor outlives the contexts.
    if (state) state->close_locks();
    return exit_code;
}

} // namespace zarn
