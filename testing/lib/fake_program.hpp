// Fake command-line programs: stand-ins for ollama, sd-cli, plexa, blender, a browser, ... that
// record how they were called and behave as told.
//
// The generic fake (build/tests/fake-program) appends one JSON line per call to $FAKE_LOG and
// then behaves as its FAKE_* environment variables say (see testing/README.md). install_fake()
// writes a script under the name a product looks for (e.g. runtime/zarn-server) whose
// interpreter is the fake and whose text is the behaviour, so it holds even when the caller
// gives the child an environment of its own; FAKE_* variables inherited by such a script are
// dropped. A kind names a wrapper in testing/fakes/<kind> (a sh script) that adds
// program-specific behaviour before it runs the generic fake.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zarn::testkit {

struct FakeBehaviour {
    std::string kind{}; // a wrapper in testing/fakes/<kind>; empty: the generic fake alone
    std::optional<std::filesystem::path> log{};       // FAKE_LOG
    std::optional<std::string> stdout_text{};         // FAKE_STDOUT
    std::optional<std::string> stderr_text{};         // FAKE_STDERR
    std::optional<int> exit_code{};                   // FAKE_EXIT
    std::optional<std::chrono::milliseconds> sleep{}; // FAKE_SLEEP_MS
    // FAKE_WRITE: files written (parents made) before the sleep; relative paths from the working
    // folder of the call.
    std::vector<std::pair<std::string, std::string>> files{}; // FAKE_WRITE_JSON
    // FAKE_SERVE_LISTEN: "PORT", "HOST:PORT", "http://HOST:PORT", or "$NAME" for the address in
    // the variable NAME of the call's environment (e.g. "$ZARN_PORT").
    std::optional<std::string> serve_listen{};
    std::optional<std::filesystem::path> serve_routes{};  // FAKE_SERVE_ROUTES
    std::optional<std::filesystem::path> serve_log{};     // FAKE_SERVE_LOG
    std::optional<std::chrono::seconds> serve_lifetime{}; // FAKE_SERVE_SECONDS (default 120)
    std::map<std::string, std::string> env{}; // more variables set in the script (a wrapper's own)
};

// The second line of a script written by install_fake.
inline constexpr std::string_view fake_script_marker = "# zarn fake program; its behaviour:";

// Writes an executable script at `program` (parents made) that runs the fake with `b`.
// Returns `program`.
std::filesystem::path install_fake(const std::filesystem::path& program, const FakeBehaviour& b = {});

// One recorded call. The environment is the one the fake got, without the FAKE_* variables.
struct FakeCall {
    std::string name{};              // FAKE_NAME, by default the file name the fake was called by
    std::vector<std::string> argv{}; // argv[0] is the path it was called by
    std::filesystem::path cwd{};
    std::map<std::string, std::string> env{};
    std::string stdin_text{};
    int pid = 0;

    std::vector<std::string> args() const { return {argv.begin() + (argv.empty() ? 0 : 1), argv.end()}; }
};

std::vector<FakeCall> read_fake_log(const std::filesystem::path& log);
// Waits until the log holds at least `count` calls or `timeout` passes; returns what it holds.
std::vector<FakeCall> wait_for_fake_calls(const std::filesystem::path& log, std::size_t count,
                                          std::chrono::milliseconds timeout = std::chrono::seconds(10));
// Ends a fake that keeps running (one that serves): SIGTERM, then waits up to `timeout` for the
// process to go away. True when it is gone.
bool stop_fake(const FakeCall& call, std::chrono::milliseconds timeout = std::chrono::seconds(5));

// Quotes a value for a POSIX sh command line.
std::string shell_quote(std::string_view s);

} // namespace zarn::testkit
