/*
 * Runs the Python image service as a child process and finds out over HTTP whether it is ready.
 * start_image_engine looks for a running set-up, then a healthy service, then a usable Python, and
 * as a last resort starts a detached install job that ends by launching too. launch_lcm_server
 * stops old instances, spawns a new one into the shared slot and polls its health. The slot's
 * mutex guards child and port; image_setup holds the install progress. Python searches, spawns,
 * stops and HTTP exchanges block, so the coroutines hand them to run_blocking or
 * run_blocking_task.
 */
#include "image/lcm_service.hpp"

#include <csignal>
#include <mutex>
#include <thread>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "image/image_setup.hpp"
#include "image/lcm_texts.hpp"
#include "image/python_env.hpp"
#include "models/catalog.hpp"
#include "ollama/engine_http.hpp"
#include "platform/env.hpp"
#include "platform/process.hpp"
#include "platform/process_sweep.hpp"
#include "util/locked_value.hpp"
#include "util/text.hpp"

namespace zarn {

namespace fs = std::filesystem;

namespace {

LockedValue<LcmServiceSettings> settings;

// The service process this server started, and the port it was started for.
struct LcmServerSlot {
    std::mutex mutex;
    std::optional<ChildProcess> child;
    std::uint16_t port = 0;
};

LcmServerSlot& lcm_slot() {
    static LcmServerSlot slot;
    return slot;
}

std::optional<std::string> string_member(const Json& body, std::string_view key) {
    const std::string* s = as_str(get_member(body, key));
    if (!s) return std::nullopt;
    return *s;
}

// Readiness rests on load_error alone: missing or blank after trimming means ok, and other text
// turns up as loadError, which launch_lcm_server looks for.
Json health_record(const Json& body, std::uint16_t port) {
    const std::string model =
        string_member(body, "model").value_or(std::string(lcm_text::kHealthModelDefault));
    const std::string device =
        string_member(body, "device").value_or(std::string(lcm_text::kHealthDeviceDefault));
    const std::string load_error(trim(string_member(body, "load_error").value_or(std::string())));
    Json record{{"installing", false}, {"port", port}, {"model", model}, {"device", device}};
    if (load_error.empty()) {
        record["ok"] = true;
        record["message"] = fill_template(lcm_text::kReadyMessage, {model, device});
    } else {
        record["ok"] = false;
        record["loadError"] = load_error;
        record["message"] = fill_template(lcm_text::kLoadErrorMessage, {load_error});
    }
    return record;
}

Json installing_record(std::uint16_t port, std::string_view message) {
    return Json{{"ok", false},  {"installing", true}, {"port", port}, {"model", lcm_text::kInstallingModel},
                {"device", ""}, {"message", message}};
}

bool is_ready(const Json& record) {
    return as_bool(get_member(record, "ok")).value_or(false);
}

// A child that still runs is ended with its process group (its own session); one that ended on
// its own is only reaped: its id, and so the group's, may belong to another process by now.
void end_child(ChildProcess& child) {
    if (!child.try_wait()) child.kill_process_group(SIGKILL);
    child.wait();
}

// A child that leaves the slot without being stopped is reaped whenever it ends, so that it never
// lingers as a zombie.
void release_child(ChildProcess child) {
    std::thread([c = std::move(child)]() mutable { c.wait(); }).detach();
}

SpawnOptions service_command(const fs::path& script, const std::string& python, std::uint16_t port) {
    SpawnOptions o;
    o.program = python;
    o.args = {path_text(script)};
    o.args.insert(o.args.end(), std::begin(lcm_text::kServiceArgs), std::end(lcm_text::kServiceArgs));
    o.args.push_back(std::to_string(port));
    // Python would otherwise buffer its output when that does not go to a terminal.
    o.env = {{"PYTHONUNBUFFERED", "1"}};
    // Only a model folder named by the setting itself, and only once it is complete.
    if (auto models = env_var("ZARN_MODELS_DIR")) {
        // With ZARN_MODELS_DIR=/m the folder is /m/sd15-lcm, and either marker file is enough.
        // Without one, no model variable is added here.
        const fs::path folder = fs::path(*models) / "sd15-lcm";
        if (is_regular_file_nothrow(folder / kCompleteMarker) ||
            is_regular_file_nothrow(folder / "model_index.json")) {
            o.env.emplace_back("SD15_LCM_MODEL", folder.string());
            o.env.emplace_back("SD15_LOCAL_FILES_ONLY", "1");
        }
    }
    // Its own session: it outlives the server and a Ctrl+C in the server's terminal.
    o.group = ProcessGroup::own_session;
    return o;
}

// Starts the service and keeps it in the slot; the error text when it cannot start.
std::optional<std::string> start_kept_child(const fs::path& script, const std::string& python,
                                            std::uint16_t port) {
    LcmServerSlot& slot = lcm_slot();
    std::lock_guard lock(slot.mutex);
    // A failed spawn returns before the slot is touched, so what it held stays recorded.
    auto started = spawn_process(service_command(script, python, port));
    if (!started) return fill_template(lcm_text::kStartFailed, {started.error()});
    // launch_lcm_server empties the slot first, so a child found here was normally put in by
    // another start since then; it is let go, not killed.
    if (slot.child) release_child(std::move(*slot.child));
    slot.child = std::move(*started);
    slot.port = port;
    return std::nullopt;
}

// Reaps the kept child when it has ended meanwhile. Runs on an io thread, so it never waits for
// the lock: whoever holds it deals with the child.
void reap_if_ended() {
    LcmServerSlot& slot = lcm_slot();
    std::unique_lock lock(slot.mutex, std::try_to_lock);
    if (lock && slot.child) slot.child->try_wait();
}

bool accepted_python(const fs::path& python) {
    return is_regular_file_nothrow(python) && probe_image_python_imports(path_text(python));
}

} // namespace

LcmServiceSettings lcm_service_settings() {
    return settings.get();
}

void set_lcm_service_settings(const LcmServiceSettings& s) {
    settings.set(s);
}

fs::path lcm_script_path(const fs::path& base_dir) {
    return base_dir / "image-engine" / "sd15_lcm_server.py";
}

Awaitable<std::optional<Json>> check_lcm_health(std::uint16_t port) {
    const auto timeout = lcm_service_settings().health_timeout;
    const std::string url = fill_template(lcm_text::kHealthUrl, {std::to_string(port)});
    // The captured locals live in the coroutine frame, so the references stay valid while this
    // coroutine is suspended on the blocking call.
    auto exchange = [&] { return engine_exchange("GET", url, "", timeout); };
    auto answer = co_await run_blocking(exchange);
    if (!answer) co_return std::nullopt;
    co_return health_record(*answer, port);
}

Awaitable<std::expected<Json, std::string>> start_image_engine(fs::path base_dir, std::uint16_t port) {
    const ImageSetupStatus status = image_setup_status();
    // While a set-up runs nothing is probed or launched; the caller gets the latest progress text,
    // or the default when that is empty.
    if (status.installing) {
        co_return installing_record(port, status.message.empty() ? lcm_text::kInstallingDefault
                                                                 : std::string_view(status.message));
    }
    // A service that answers but is not ready, say with a load error, does not end the start: the
    // launch further down stops it and starts afresh.
    std::optional<Json> health = co_await check_lcm_health(port);
    if (health && is_ready(*health)) {
        clear_image_setup_error();
        co_return std::move(*health);
    }
    // Checked before the Python search and the install, which would be wasted without the script.
    if (!is_regular_file_nothrow(lcm_script_path(base_dir)))
        co_return std::unexpected(std::string(lcm_text::kScriptMissing));

    auto search = [&] { return find_image_engine_python(base_dir); };
    auto python = co_await run_blocking_task(search);
    // Two layers: an outer error means the search itself broke off, while an empty inner value
    // means no usable Python was found and leads on to the install.
    if (!python) co_return std::unexpected(fill_template(lcm_text::kPythonSearchFailed, {python.error()}));
    if (*python) {
        auto launched = co_await launch_lcm_server(base_dir, **python, port);
        co_return launched;
    }

    // This can fail, so it comes before the mark: a record marked as installing with no job behind
    // it would turn away later starts.
    auto env_dir = image_venv_dir();
    if (!env_dir) co_return std::unexpected(std::string(lcm_text::kNoUserFolder));
    // Checked and marked under one lock: two starts never both begin a set-up.
    if (auto running = begin_image_setup(lcm_text::kInstallMarked))
        co_return installing_record(port, *running);
    auto executor = co_await boost::asio::this_coro::executor;
    // Detached, so the caller gets its reply without waiting for the install. The job takes its
    // paths by value and does not depend on this coroutine's frame.
    boost::asio::co_spawn(executor, run_image_engine_install_job(*env_dir, base_dir, port),
                          boost::asio::detached);
    co_return installing_record(port, lcm_text::kInstallStarted);
}

Awaitable<std::expected<Json, std::string>> launch_lcm_server(fs::path base_dir, std::string python,
                                                              std::uint16_t port) {
    const fs::path script = lcm_script_path(base_dir);
    if (!is_regular_file_nothrow(script)) co_return std::unexpected(std::string(lcm_text::kScriptMissing));
    try {
        // The old instance has to go first: otherwise its health answer on the same port could
        // pass for the new one's.
        auto stop = [] { stop_image_engine(); };
        co_await run_blocking(stop);
    } catch (const std::exception&) {
        // A failed stop does not keep the new instance from starting.
    }
    auto start = [&] { return start_kept_child(script, python, port); };
    std::optional<std::string> failed = co_await run_blocking(start);
    if (failed) co_return std::unexpected(std::move(*failed));

    const LcmServiceSettings s = lcm_service_settings();
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
    // Each round waits before it asks, so 3 attempts at a 2-second poll would take at least 6
    // seconds, plus the health checks. The child stays in the slot when the attempts run out.
    for (int attempt = 0; attempt < s.launch_attempts; ++attempt) {
        timer.expires_after(s.launch_poll);
        co_await timer.async_wait(boost::asio::use_awaitable);
        std::optional<Json> health = co_await check_lcm_health(port);
        reap_if_ended();
        if (!health) continue;
        if (is_ready(*health)) co_return std::move(*health);
        // A load error is final and ends the polling, whereas no answer just means another round.
        if (const std::string* load_error = as_str(get_member(*health, "loadError"));
            load_error && !load_error->empty())
            co_return std::unexpected(fill_template(lcm_text::kLoadErrorAfterStart, {*load_error}));
    }
    co_return std::unexpected(fill_template(lcm_text::kNoAnswer, {std::to_string(port)}));
}

void stop_image_engine() {
    {
        // The inner block frees the lock before the sweep and the pause, so other users of the
        // slot do not wait for those.
        LcmServerSlot& slot = lcm_slot();
        std::lock_guard lock(slot.mutex);
        if (slot.child) {
            end_child(*slot.child);
            slot.child.reset();
            slot.port = 0;
        }
    }
    const LcmServiceSettings s = lcm_service_settings();
    // Also instances that this server did not start (an earlier run's), but only this user's.
    signal_processes_with_command_line(s.sweep_pattern, SIGKILL);
    // Sleeps the calling thread, which is why the coroutines call this function through
    // run_blocking.
    std::this_thread::sleep_for(s.stop_pause);
}

// The first interpreter that passes the import probe wins: the ZARN_IMAGE_PYTHON setting, the
// environment from image_venv_dir, the one under image-engine, then the system ones. A setting
// that fails the checks is passed over without an error.
std::optional<std::string> find_image_engine_python(const fs::path& base_dir) {
    if (auto value = env_var("ZARN_IMAGE_PYTHON")) {
        const std::string python(trim(*value));
        if (!python.empty() && is_regular_file_nothrow(python) && probe_image_python_imports(python))
            return python;
    }
    if (auto env_dir = image_venv_dir()) {
        const fs::path python = venv_python(*env_dir);
        if (accepted_python(python)) return path_text(python);
    }
    const fs::path local = venv_python(base_dir / "image-engine" / ".venv");
    if (accepted_python(local)) return path_text(local);
    for (const auto& candidate : find_system_python()) {
        if (probe_image_python_imports(candidate)) return candidate;
    }
    return std::nullopt;
}

// Each return after the provisioning goes through fail_image_setup, which clears the installing
// flag; without that, later starts would keep getting the installing reply.
Awaitable<void> run_image_engine_install_job(fs::path env_dir, fs::path base_dir, std::uint16_t port) {
    try {
        auto stop = [] { stop_image_engine(); };
        co_await run_blocking(stop);
    } catch (const std::exception&) {
    }
    auto provision = [&] { return provision_image_venv(env_dir); };
    auto task = co_await run_blocking_task(provision);
    if (!task) {
        fail_image_setup(fill_template(lcm_text::kInstallJobFailed, {task.error()}));
        co_return;
    }
    // The outer expected covers the task, this inner one the provisioning; its value is the Python
    // used for the launch.
    std::expected<std::string, std::string>& built = *task;
    if (!built) {
        fail_image_setup(built.error());
        co_return;
    }
    // The record still counts as installing, so a start that arrives during the launch does not
    // launch a second instance.
    set_image_setup_message_str(lcm_text::kInstallDone);
    auto launched = co_await launch_lcm_server(base_dir, *built, port);
    if (launched) {
        fail_image_setup(std::nullopt);
    } else {
        fail_image_setup(launched.error());
    }
}

std::optional<int> kept_lcm_child() {
    LcmServerSlot& slot = lcm_slot();
    std::lock_guard lock(slot.mutex);
    // try_wait notices a child that has ended, so a pid is returned only for one that was still
    // running at this check.
    if (!slot.child || slot.child->try_wait()) return std::nullopt;
    return slot.child->pid();
}

} // namespace zarn
