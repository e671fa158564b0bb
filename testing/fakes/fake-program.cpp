// The generic fake program: records its call, then does what its FAKE_* variables say.
// See testing/README.md for the variables.
#include <fcntl.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "fake_program.hpp"
#include "stub_http_run.hpp"
#include "temp_dir.hpp"

extern char** environ;

namespace {

// A variable that is set but empty comes back as an empty string; the fallback stands in just for
// an unset one.
std::string env_or(const char* name, const std::string& fallback = {}) {
    const char* v = std::getenv(name);
    return v ? v : fallback;
}

// Loops because write may take less than it was given. An error ends the output early without a
// message and leaves the exit status as it was.
void write_out(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

// Blocks until the writing end of the pipe closes, so a caller that keeps stdin open holds the
// fake here.
std::string read_all_stdin() {
    std::string in;
    char buf[65536];
    ssize_t n;
    while ((n = ::read(0, buf, sizeof buf)) > 0) in.append(buf, static_cast<std::size_t>(n));
    return in;
}

// Each file is tried on its own: a failure is reported on stderr, the next one is still written,
// and the exit status does not change.
void write_files(const std::vector<std::pair<std::string, std::string>>& files) {
    for (const auto& [path, text] : files) {
        try {
            zarn::testkit::write_file(path, text);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "fake-program: %s\n", e.what());
        }
    }
}

// A script written by install_fake runs the fake as its interpreter: argv[1] is the script.
// Its behaviour replaces every inherited FAKE_* variable.
bool take_script(int& argc, char**& argv) {
    using nlohmann::json;
    if (argc < 2) return false;
    std::string text = zarn::testkit::read_file(argv[1]);
    auto l1 = text.find('\n');
    // Without a first newline l1 is npos, and l2 takes that value instead of starting a search
    // from npos + 1, which would wrap to 0.
    auto l2 = l1 == std::string::npos ? l1 : text.find('\n', l1 + 1);
    // The fake can also be run directly, and then argv[1] is an ordinary argument that may name
    // any file. Both the "#!" start and the marker line must match before it is taken for a
    // script.
    if (!text.starts_with("#!") || l2 == std::string::npos ||
        text.substr(l1 + 1, l2 - l1 - 1) != zarn::testkit::fake_script_marker)
        return false;
    // With exceptions off, text that does not parse gives a discarded value. That is no object
    // either, so the check below catches both cases.
    json vars = json::parse(text.substr(l2 + 1), nullptr, false);
    if (!vars.is_object()) {
        std::fprintf(stderr, "fake-program: %s: bad behaviour line\n", argv[1]);
        std::exit(2);
    }
    // The names are collected first because unsetenv changes environ, which the loop is walking.
    std::vector<std::string> inherited;
    for (char** e = environ; *e; ++e)
        if (std::string_view(*e).starts_with("FAKE_")) inherited.emplace_back(*e, std::strcspn(*e, "="));
    for (const auto& name : inherited) ::unsetenv(name.c_str());
    // The values must be JSON strings, which is why install_fake turns its numbers into text.
    for (const auto& [k, v] : vars.items()) ::setenv(k.c_str(), v.get<std::string>().c_str(), 1);
    ::setenv("FAKE_ARGV0", argv[1], 1);
    std::error_code ec;
    ::setenv("FAKE_PROGRAM", std::filesystem::read_symlink("/proc/self/exe", ec).c_str(), 1);
    // Drops the interpreter's own argv[0]: {fake, script, a} becomes {script, a}, as if the script
    // had been called directly.
    ++argv;
    --argc;
    return true;
}

} // namespace

int main(int argc, char** argv) {
    using nlohmann::json;
    if (take_script(argc, argv)) {
        // execv hands on the environment just set, so a wrapper and a fake it starts see the same
        // FAKE_* variables. It returns only on failure; 127 is the shell's status for a command it
        // cannot find.
        if (const char* kind = std::getenv("FAKE_KIND")) {
            ::execv(kind, argv);
            std::fprintf(stderr, "fake-program: cannot run %s: %s\n", kind, std::strerror(errno));
            return 127;
        }
    }
    // A serving fake leaves stdin alone, since waiting for its end could keep the server from ever
    // starting. A terminal is skipped for the same reason.
    bool serving = std::getenv("FAKE_SERVE_LISTEN") != nullptr;
    std::string stdin_text;
    if (!serving && env_or("FAKE_STDIN") != "ignore" && !::isatty(0)) stdin_text = read_all_stdin();

    // FAKE_ARGV0 holds the script path even after a wrapper has run the fake under another
    // argv[0].
    std::string argv0 = env_or("FAKE_ARGV0", argv[0]);
    std::string log = env_or("FAKE_LOG");
    if (!log.empty()) {
        json record;
        record["name"] = env_or("FAKE_NAME", std::filesystem::path(argv0).filename().string());
        json args = json::array({argv0});
        for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
        record["argv"] = args;
        std::error_code ec;
        record["cwd"] = std::filesystem::current_path(ec).string();
        json env = json::object();
        for (char** e = environ; *e; ++e) {
            std::string kv(*e);
            // Splits at the first "=", so "A=b=c" is recorded as A with the value "b=c".
            auto eq = kv.find('=');
            if (eq == std::string::npos || kv.starts_with("FAKE_")) continue;
            env[kv.substr(0, eq)] = kv.substr(eq + 1);
        }
        record["env"] = env;
        record["stdin"] = stdin_text;
        record["pid"] = ::getpid();
        // Newlines inside values are escaped, so one call stays one line. Bytes that are not UTF-8
        // are replaced, where the default handler would throw.
        std::string line = record.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
        // O_APPEND puts each write at the current end of a log that several fakes share. The
        // record goes out before any sleep or serving, so a test can wait for the call while the
        // fake still runs.
        int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (fd >= 0) {
            write_out(fd, line);
            ::close(fd);
        }
    }

    write_out(1, env_or("FAKE_STDOUT"));
    write_out(2, env_or("FAKE_STDERR"));

    std::vector<std::pair<std::string, std::string>> files;
    std::string spec = env_or("FAKE_WRITE");
    // One PATH=TEXT per line, with empty lines skipped: "a=hi\n\nb" gives a with the text "hi" and
    // b with empty text.
    for (std::size_t pos = 0; pos < spec.size();) {
        auto e = spec.find('\n', pos);
        std::string line = spec.substr(pos, e == std::string::npos ? std::string::npos : e - pos);
        pos = e == std::string::npos ? spec.size() : e + 1;
        if (line.empty()) continue;
        auto eq = line.find('=');
        files.emplace_back(line.substr(0, eq), eq == std::string::npos ? "" : line.substr(eq + 1));
    }
    // Pairs of [path, text]; unlike the line format above, the text may hold newlines.
    if (auto list = env_or("FAKE_WRITE_JSON"); !list.empty()) {
        auto j = json::parse(list, nullptr, false);
        if (j.is_array())
            for (const auto& f : j) files.emplace_back(f[0].get<std::string>(), f[1].get<std::string>());
    }
    write_files(files);

    // Text that is not a number reads as 0, which means no sleep, as does a negative value.
    if (auto ms = std::atol(env_or("FAKE_SLEEP_MS", "0").c_str()); ms > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));

    int status = std::atoi(env_or("FAKE_EXIT", "0").c_str());
    if (serving) {
        // "$NAME": the address is in the variable NAME (ZARN_PORT, OLLAMA_HOST), as the caller set it.
        std::string listen = env_or("FAKE_SERVE_LISTEN");
        if (listen.starts_with("$")) listen = env_or(listen.c_str() + 1);
        auto addr = zarn::testkit::parse_listen_address(listen);
        if (!addr) {
            std::fprintf(stderr, "fake-program: bad listen address \"%s\"\n", listen.c_str());
            return 2;
        }
        zarn::testkit::StubHttpRunOptions o;
        o.listen = *addr;
        o.routes = env_or("FAKE_SERVE_ROUTES");
        o.log = env_or("FAKE_SERVE_LOG");
        o.lifetime = std::chrono::seconds(std::atol(env_or("FAKE_SERVE_SECONDS", "120").c_str()));
        // A failure of the server takes precedence over FAKE_EXIT, which is returned after a run
        // that ended with 0.
        if (int rc = zarn::testkit::run_stub_http(o); rc != 0) return rc;
    }
    return status;
}
