/*
 * Writes a fake's behaviour into a script as one line of JSON, and later reads back the JSON lines
 * that the running fakes logged. The two sides share no memory: the script carries settings to the
 * fake and the log carries calls back. A test installs a fake, lets the product run it, then reads
 * or waits for the log, and can use the pid of a recorded call to end a fake that is still
 * running.
 */
#include "fake_program.hpp"

#include <signal.h>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <thread>

#include "temp_dir.hpp"
#include "testing_paths.hpp"

namespace zarn::testkit {

namespace {

// A zombie still answers kill(pid, 0), so its state is read from /proc.
bool process_alive(int pid) {
    std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    // The line looks like "12 (name) S ...", and the name may itself hold a ")", so the last one
    // is sought. The state letter stands two characters after it.
    auto close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size()) return false;
    char state = stat[close + 2];
    return state != 'Z' && state != 'X';
}

} // namespace

// Inside single quotes sh has no escape, so a quote closes the string, adds an escaped quote and
// opens it again: it's becomes 'it'\''s'.
std::string shell_quote(std::string_view s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

std::filesystem::path install_fake(const std::filesystem::path& program, const FakeBehaviour& b) {
    // Options that are not set leave their variable out, so the fake falls back to its own
    // default.
    nlohmann::json vars = nlohmann::json::object();
    if (!b.kind.empty()) vars["FAKE_KIND"] = (fakes_dir() / b.kind).string();
    if (b.log) vars["FAKE_LOG"] = b.log->string();
    if (b.stdout_text) vars["FAKE_STDOUT"] = *b.stdout_text;
    if (b.stderr_text) vars["FAKE_STDERR"] = *b.stderr_text;
    if (b.exit_code) vars["FAKE_EXIT"] = std::to_string(*b.exit_code);
    if (b.sleep) vars["FAKE_SLEEP_MS"] = std::to_string(b.sleep->count());
    if (!b.files.empty()) {
        nlohmann::json list = nlohmann::json::array();
        for (const auto& [path, text] : b.files) list.push_back({path, text});
        vars["FAKE_WRITE_JSON"] = list.dump();
    }
    if (b.serve_listen) vars["FAKE_SERVE_LISTEN"] = *b.serve_listen;
    if (b.serve_routes) vars["FAKE_SERVE_ROUTES"] = b.serve_routes->string();
    if (b.serve_log) vars["FAKE_SERVE_LOG"] = b.serve_log->string();
    if (b.serve_lifetime) vars["FAKE_SERVE_SECONDS"] = std::to_string(b.serve_lifetime->count());
    // Applied last, so an entry here replaces a variable of the same name set from the fields
    // above.
    for (const auto& [k, v] : b.env) vars[k] = v;
    // The fake program is the script's interpreter, so no shell runs in between (a shell would
    // add PWD and the like to the environment the test checks).
    std::string script = "#!" + fake_program().string() + "\n" + std::string(fake_script_marker) + "\n" +
                         vars.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    write_file(program, script);
    make_executable(program);
    return program;
}

std::vector<FakeCall> read_fake_log(const std::filesystem::path& log) {
    std::vector<FakeCall> calls;
    for (const auto& line : read_complete_lines(log)) {
        auto j = nlohmann::json::parse(line, nullptr, false);
        // A line that is not valid JSON is passed over, and the calls around it still count.
        if (j.is_discarded()) continue;
        FakeCall c;
        c.name = j.value("name", "");
        c.argv = j.value("argv", std::vector<std::string>{});
        c.cwd = j.value("cwd", "");
        c.env = j.value("env", std::map<std::string, std::string>{});
        c.stdin_text = j.value("stdin", "");
        c.pid = j.value("pid", 0);
        calls.push_back(std::move(c));
    }
    return calls;
}

std::vector<FakeCall> wait_for_fake_calls(const std::filesystem::path& log, std::size_t count,
                                          std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Reads the whole log anew in each round and checks the time afterwards, so even a zero
        // timeout gets one look.
        auto calls = read_fake_log(log);
        if (calls.size() >= count || std::chrono::steady_clock::now() >= deadline) return calls;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

bool stop_fake(const FakeCall& call, std::chrono::milliseconds timeout) {
    // A record without a pid has 0 here, and kill would take 0 or a negative number as a group of
    // processes.
    if (call.pid <= 0) return false;
    // ESRCH means the process had already ended, which counts as stopped.
    if (::kill(call.pid, SIGTERM) != 0) return errno == ESRCH;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (!process_alive(call.pid)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(call.pid, SIGKILL);
    // The result says that SIGTERM was not enough in time; the end after SIGKILL is not waited
    // for.
    return false;
}

} // namespace zarn::testkit
