/*
 * Runs the stub server as a process and reads the address it is to listen on. run_stub_http goes
 * through fixed steps: block the signals, load the routes, bind, add routes and log hook, and only
 * then announce the port by file and on standard output. It then waits for a signal or the end of
 * the lifetime and stops the server before the log is closed.
 */
#include "stub_http_run.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <exception>
#include <mutex>

#include "stub_http_json.hpp"
#include "stub_http_server.hpp"
#include "temp_dir.hpp"

namespace zarn::testkit {

std::optional<ListenAddress> parse_listen_address(std::string_view text) {
    if (text.starts_with("http://")) text.remove_prefix(7);
    if (text.ends_with("/")) text.remove_suffix(1);
    ListenAddress a;
    auto colon = text.rfind(':');
    std::string_view port_text = text;
    if (colon != std::string_view::npos) {
        a.host = std::string(text.substr(0, colon));
        port_text = text.substr(colon + 1);
        if (a.host.empty()) a.host = "127.0.0.1";
    }
    // from_chars takes no plus sign, so one is dropped first.
    if (port_text.starts_with("+")) port_text.remove_prefix(1);
    unsigned v = 0;
    auto [p, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), v);
    // The whole text must have been used up, so "80x" is refused, as is 70000. Port 0 passes and
    // lets the system pick a port.
    if (port_text.empty() || ec != std::errc() || p != port_text.data() + port_text.size() || v > 65535)
        return std::nullopt;
    a.port = static_cast<std::uint16_t>(v);
    return a;
}

int run_stub_http(const StubHttpRunOptions& options) {
    // sigwait and sigtimedwait need these signals blocked. One that arrives during start-up stays
    // pending and ends the wait below at once.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &set, nullptr); // before any thread starts, so all inherit it

    std::vector<StubRoute> routes;
    try {
        if (!options.routes.empty()) routes = load_routes_file(options.routes);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "stub-http: %s\n", e.what());
        return 1;
    }
    std::optional<StubHttpServer> server;
    try {
        server.emplace(StubServerOptions{options.listen.host, options.listen.port});
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bind failed: %s\n", e.what());
        return 1;
    }
    // The routes and the log hook are in place before the port is announced, so a client that
    // waits for the announcement finds both.
    for (auto& r : routes) server->add(std::move(r));

    int log_fd = -1;
    std::mutex log_mu;
    if (!options.log.empty()) {
        log_fd = ::open(options.log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (log_fd < 0) {
            std::fprintf(stderr, "stub-http: cannot open log %s\n", options.log.c_str());
            return 1;
        }
        // Called on the connection threads, perhaps several at once, hence the mutex around the
        // write. It refers to locals of this function, so the server must be stopped before they
        // go.
        server->on_request([&](const StubRequest& r) {
            std::string line = request_to_json_line(r);
            std::lock_guard lock(log_mu);
            (void)!::write(log_fd, line.data(), line.size());
        });
    }
    if (!options.port_file.empty()) {
        // Written beside and renamed, so a reader never sees a half-written number.
        auto tmp = options.port_file;
        tmp += ".tmp";
        write_file(tmp, std::to_string(server->port()));
        std::filesystem::rename(tmp, options.port_file);
    }
    std::printf("stub-http listening on %s\n", server->url().c_str());
    // Standard output to a pipe is buffered in full, so without the flush a waiting parent would
    // not see the line.
    std::fflush(stdout);

    if (options.lifetime.count() > 0) {
        timespec ts{static_cast<time_t>(options.lifetime.count()), 0};
        // Running out of time fails with EAGAIN, which ends the loop just as a received signal
        // does.
        while (sigtimedwait(&set, nullptr, &ts) < 0 && errno == EINTR) {
        }
    } else {
        int sig;
        while (sigwait(&set, &sig) != 0) {
        }
    }
    // stop() joins the connection threads, so none of them still writes to log_fd when it is
    // closed.
    server->stop();
    if (log_fd >= 0) ::close(log_fd);
    return 0;
}

} // namespace zarn::testkit
