/*
 * Tests the launcher at two levels. The first tests call its functions directly on temporary
 * folders and hand-made environments: install root, data folders, browser choice. The later ones
 * run a launcher binary as a process inside a throwaway install tree, where fake server and
 * browser programs log how they were called; the tests read those logs to check arguments,
 * environment, working folder and what was not started. Programs are started detached, so a test
 * waits for log entries instead of relying on the launcher's exit.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <unistd.h>

#include "browser.hpp"
#include "environment.hpp"
#include "fake_program.hpp"
#include "install_root.hpp"
#include "ports.hpp"
#include "run_program.hpp"
#include "stub_http_server.hpp"
#include "temp_dir.hpp"
#include "testing_paths.hpp"

namespace zarn::launcher {
namespace {

namespace fs = std::filesystem;
namespace tk = zarn::testkit;
using namespace std::chrono_literals;
using Vars = std::map<std::string, std::string>;

// Creates each entry below `top`: a trailing "/" makes a folder, anything else a file.
void lay_out(const fs::path& top, const std::vector<std::string>& entries) {
    // The content "x" has no meaning: the install root is chosen by whether entries exist, not by
    // what they hold.
    for (const auto& e : entries) {
        if (e.ends_with("/"))
            fs::create_directories(top / e);
        else
            tk::write_file(top / e, "x");
    }
}

// Paths are relative to the test's temporary folder. The launcher's folder is at least one level
// down, as "app", so that its parent is still inside that folder and the machine's own files have
// no say.
struct RootCase {
    const char* name;
    std::vector<std::string> entries;
    const char* exe_folder;
    const char* root;
};

// ctest names the cases by this.
void PrintTo(const RootCase& c, std::ostream* os) {
    *os << c.name;
}

class InstallRoot : public ::testing::TestWithParam<RootCase> {};

TEST_P(InstallRoot, FirstMatchWins) {
    const auto& c = GetParam();
    tk::TempDir top;
    lay_out(top.path(), c.entries);
    // Some cases lay out nothing in the executable folder: server_in_parent creates only
    // app/runtime, so app/bin is made here.
    fs::create_directories(top / c.exe_folder);
    EXPECT_EQ(choose_install_root(top / c.exe_folder), top / c.root);
}

// In server_in_parent, app/bin has neither runtime/zarn-server nor dist, so its parent app is
// tried and matches. In dist_beats_parent the parent would match too, but dist in the executable
// folder is tested earlier. server_folder_counts pins that a folder of the server's name is
// enough, and nothing that another program in the parent's runtime folder is not.
INSTANTIATE_TEST_SUITE_P(
    Launcher, InstallRoot,
    ::testing::Values(
        RootCase{"server_beside", {"app/runtime/zarn-server"}, "app", "app"},
        RootCase{"dist_beside", {"app/dist/"}, "app", "app"},
        RootCase{"server_in_parent", {"app/runtime/zarn-server"}, "app/bin", "app"},
        RootCase{"dist_beats_parent", {"app/bin/dist/", "app/runtime/zarn-server"}, "app/bin", "app/bin"},
        RootCase{"server_folder_counts", {"app/runtime/zarn-server/"}, "app", "app"},
        RootCase{"nothing", {"app/runtime/plexa"}, "app/bin", "app/bin"}));

// "." has no root but an empty parent path, so it goes through the second check of parent_of. The
// executable's folder is never empty, because "." stands in when it cannot be read.
TEST(InstallRoot, RootsAndEmptyPathsHaveNoParent) {
    EXPECT_FALSE(parent_of("/"));
    EXPECT_FALSE(parent_of(""));
    EXPECT_FALSE(parent_of("."));
    EXPECT_EQ(parent_of("/opt/zarn"), fs::path("/opt"));
    EXPECT_FALSE(fs::path(executable_folder()).empty());
}

TEST(DataBase, FirstSetOfAppdataLocalappdataHome) {
    struct Case {
        Vars env;
        const char* base;
    };
    // In the mixed case, 0xff cannot occur in UTF-8 and 0xc3 opens a two-byte sequence that the
    // end of the value cuts off, so both variables are passed over. HOME has the complete pair
    // 0xc3 0xa9 and wins.
    for (const Case& c : {
             Case{{{"APPDATA", "/a"}, {"LOCALAPPDATA", "/l"}, {"HOME", "/h"}}, "/a"},
             Case{{{"LOCALAPPDATA", "/l"}, {"HOME", "/h"}}, "/l"}, Case{{{"HOME", "/h"}}, "/h"},
             Case{{}, "."},
             // A value that is not valid UTF-8 counts as unset.
             Case{{{"APPDATA", "/a\xff"}, {"LOCALAPPDATA", "/l\xc3"}, {"HOME", "/h\xc3\xa9"}}, "/h\xc3\xa9"},
             Case{{{"APPDATA", "/\xed\xa0\x80"}, {"HOME", "/h"}}, "/h"}, // an encoded surrogate
             Case{{{"APPDATA", "/\xc0\xaf"}, {"HOME", "/h"}}, "/h"},     // an overlong form
         }) {
        // The expected base is printed on failure, as the cases in this loop have no names.
        EXPECT_EQ(data_base(c.env), fs::path(c.base)) << c.base;
    }
    auto f = data_folders("/h");
    EXPECT_EQ(f.workshops, "/h/ZARN/Workshops");
    EXPECT_EQ(f.output, "/h/ZARN/Output");
    EXPECT_EQ(f.models, "/h/ZARN/Models");
}

// The fakes are created in an order other than the expected one, so the result must come from the
// candidate list and not from the folder.
TEST(Browser, CandidatesInOrderAndArguments) {
    tk::TempDir dir;
    for (const char* name : {"microsoft-edge", "google-chrome", "chromium", "own-browser"}) {
        tk::write_file(dir / "bin" / name, "#!/bin/sh\n");
        tk::make_executable(dir / "bin" / name);
    }
    // This chromium comes first on PATH but cannot be executed, so the search has to go on to the
    // one in bin.
    tk::write_file(dir / "other/chromium", "not executable");
    Vars env = {{"PATH", (dir / "other").string() + ":" + (dir / "bin").string()}};
    EXPECT_EQ(browser_candidates(env), (std::vector<fs::path>{dir / "bin/chromium", dir / "bin/google-chrome",
                                                              dir / "bin/microsoft-edge"}));
    // A bare name in ZARN_BROWSER is looked up on PATH and put ahead of the known browsers. A path
    // that does not exist, as set next, yields no candidate, and chromium is first again.
    env["ZARN_BROWSER"] = "own-browser";
    EXPECT_EQ(browser_candidates(env).front(), dir / "bin/own-browser");
    env["ZARN_BROWSER"] = (dir / "missing").string();
    EXPECT_EQ(browser_candidates(env).front(), dir / "bin/chromium");

    EXPECT_EQ(browser_arguments("http://127.0.0.1:13456", false),
              std::vector<std::string>{"--app=http://127.0.0.1:13456"});
    EXPECT_EQ(browser_arguments("http://127.0.0.1:13456", true),
              (std::vector<std::string>{"--no-sandbox", "--app=http://127.0.0.1:13456"}));
}

// A test install tree with the launcher (the test driver, or the product) copied into it, a
// fake server in its runtime folder, a fake browser on PATH and a home folder.
class LaunchTree {
  public:
    LaunchTree() {
        server_log = dir / "server.jsonl";
        browser_log = dir / "browser.jsonl";
        home = dir / "home";
        fs::create_directories(home);
        browsers = dir / "browsers";
        fs::create_directories(browsers);
        // PATH holds only the folder of the fakes, so a browser installed on the machine is not
        // picked up. HOME is inside the tree, which keeps the data folders there as well.
        env = {{"HOME", home.string()}, {"PATH", browsers.string()}, {"LANG", "C.UTF-8"}};
        port = tk::free_port();
    }

    ~LaunchTree() {
        // A started server runs in its own session and outlives the launcher, so each logged call
        // is stopped here. The log is read while dir, which holds it, still exists: members are
        // destroyed after this body.
        for (const auto& call : tk::read_fake_log(server_log)) tk::stop_fake(call);
    }

    fs::path root() const { return dir / "app"; }

    void install_server(const fs::path& at) {
        tk::FakeBehaviour b;
        b.log = server_log;
        // The port is given as the variable the launcher passes on, not as a number, so the launch
        // itself has to deliver it.
        b.serve_listen = "$ZARN_PORT";
        b.serve_lifetime = 60s;
        tk::install_fake(at, b);
    }

    void install_browser(const std::string& name, const fs::path& log) {
        tk::FakeBehaviour b;
        b.log = log;
        tk::install_fake(browsers / name, b);
    }

    void install_launcher(const fs::path& at,
                          const fs::path& program = tk::test_bin_dir() / "launcher-driver") {
        fs::create_directories(at.parent_path());
        // A copy is needed, not a symbolic link: the launcher finds its folder through
        // /proc/self/exe, which names the real file, so a link would lead it out of this tree.
        fs::copy_file(program, at, fs::copy_options::overwrite_existing);
        tk::make_executable(at);
        launcher = at;
    }

    // Passes the driver's options as name and value pairs. The default of 100 attempts with 20 ms
    // pauses sleeps 2 s at most, well inside the 30 s limit. Pairs in extra come last and so
    // override earlier ones of the same name.
    tk::RunResult run(int attempts = 100, std::vector<std::string> extra = {}) {
        std::vector<std::string> argv = {
            launcher.string(),       "--port", std::to_string(port), "--pause-ms", "20", "--attempts",
            std::to_string(attempts)};
        argv.insert(argv.end(), extra.begin(), extra.end());
        return tk::run_program({.argv = argv, .env = env, .cwd = dir.path(), .timeout = 30s});
    }

    std::string url() const { return "http://127.0.0.1:" + std::to_string(port); }

    // Declared first and so destroyed last, after the paths that point into it.
    tk::TempDir dir;
    fs::path server_log, browser_log, home, browsers, launcher;
    Vars env;
    std::uint16_t port = 0;
};

struct RuntimeCase {
    const char* name;
    std::vector<std::string> entries;  // below the install root
    std::vector<std::string> expected; // the optional variables, as NAME=path below the root
    bool path_set = true;
};

// ctest names the cases by this.
void PrintTo(const RuntimeCase& c, std::ostream* os) {
    *os << c.name;
}

class ServerStart : public ::testing::TestWithParam<RuntimeCase> {};

// The server gets the launcher's environment plus exactly the variables of the runtimes present.
TEST_P(ServerStart, ServerGetsExactlyTheVariablesOfThePresentRuntimes) {
    const auto& c = GetParam();
    LaunchTree t;
    t.install_launcher(t.root() / "zarn-launcher");
    t.install_server(t.root() / "runtime/zarn-server");
    lay_out(t.root(), c.entries);
    t.install_browser("chromium", t.browser_log);
    // Without PATH the fake browser cannot be found by name, so it is given by its full path. The
    // variable is set in t.env and is therefore expected in the server's environment too.
    if (!c.path_set) {
        t.env.erase("PATH");
        t.env["ZARN_BROWSER"] = (t.browsers / "chromium").string();
    }

    auto r = t.run();
    ASSERT_TRUE(r.ok()) << r.error << r.err;
    // The programs it starts have their standard streams on the null device, so anything here
    // would be the launcher's own output.
    EXPECT_EQ(r.out + r.err, "") << "the launcher reports nothing";

    auto calls = tk::wait_for_fake_calls(t.server_log, 1);
    ASSERT_EQ(calls.size(), 1u);
    const auto& server = calls[0];
    EXPECT_EQ(server.argv, std::vector<std::string>{(t.root() / "runtime/zarn-server").string()});
    // The launcher itself runs in the temporary folder above, so this shows that the server's
    // working folder is set and not inherited.
    EXPECT_EQ(server.cwd, t.root());
    // Starts from the launcher's environment and adds what the launch should add. The maps are
    // compared whole, so a missing variable fails the test and so does an extra one.
    Vars want = t.env;
    const auto zarn = t.home / "ZARN";
    want["ZARN_PORT"] = std::to_string(t.port);
    want["ZARN_DATA_DIR"] = (zarn / "Workshops").string();
    want["ZARN_OUTPUT_DIR"] = (zarn / "Output").string();
    want["ZARN_MODELS_DIR"] = (zarn / "Models").string();
    for (const auto& e : c.expected) {
        // "ZARN_PLEXA_BIN=runtime/plexa", for instance, becomes ZARN_PLEXA_BIN with the full path
        // of app/runtime/plexa.
        auto eq = e.find('=');
        want[e.substr(0, eq)] = (t.root() / e.substr(eq + 1)).string();
    }
    // The python folder goes in front of the old PATH, joined by ":". With PATH unset no PATH is
    // expected at all, even when python is present.
    if (want.contains("ZARN_IMAGE_PYTHON") && c.path_set)
        want["PATH"] = (t.root() / "python-runtime").string() + ":" + t.env.at("PATH");
    EXPECT_EQ(server.env, want);
    for (const char* leaf : {"Workshops", "Output", "Models"})
        EXPECT_TRUE(fs::is_directory(zarn / leaf)) << leaf;

    auto browser = tk::wait_for_fake_calls(t.browser_log, 1);
    ASSERT_EQ(browser.size(), 1u);
    // The arguments depend on the user running the tests: as root, --no-sandbox comes before the
    // --app argument.
    EXPECT_EQ(browser[0].args(), browser_arguments(t.url(), ::geteuid() == 0));
    // The browser gets the launcher's environment unchanged, without the variables meant for the
    // server.
    EXPECT_EQ(browser[0].env, t.env);
}

// stt-runtime counts as a file or as a folder, since only its existence matters. python and ollama
// need the program inside: in empty_runtime_folders the folders alone set nothing, and neither
// does tts-runtime.
INSTANTIATE_TEST_SUITE_P(
    Launcher, ServerStart,
    ::testing::Values(
        RuntimeCase{"no_runtimes", {}, {}},
        RuntimeCase{"python", {"python-runtime/python"}, {"ZARN_IMAGE_PYTHON=python-runtime/python"}},
        RuntimeCase{"python_without_path",
                    {"python-runtime/python"},
                    {"ZARN_IMAGE_PYTHON=python-runtime/python"},
                    false},
        RuntimeCase{"ollama", {"ollama-runtime/ollama"}, {"ZARN_OLLAMA_BIN=ollama-runtime/ollama"}},
        RuntimeCase{"stt_as_a_file", {"stt-runtime"}, {"ZARN_STT_RUNTIME=stt-runtime"}},
        RuntimeCase{"plexa", {"runtime/plexa"}, {"ZARN_PLEXA_BIN=runtime/plexa"}},
        RuntimeCase{"sdcpp", {"sdcpp-runtime/"}, {"ZARN_SDCPP_RUNTIME=sdcpp-runtime"}},
        RuntimeCase{"empty_runtime_folders", {"python-runtime/", "ollama-runtime/", "tts-runtime/"}, {}},
        RuntimeCase{"all",
                    {"python-runtime/python", "ollama-runtime/ollama", "stt-runtime/", "runtime/plexa",
                     "sdcpp-runtime/"},
                    {"ZARN_IMAGE_PYTHON=python-runtime/python", "ZARN_OLLAMA_BIN=ollama-runtime/ollama",
                     "ZARN_STT_RUNTIME=stt-runtime", "ZARN_PLEXA_BIN=runtime/plexa",
                     "ZARN_SDCPP_RUNTIME=sdcpp-runtime"}}));

TEST(Launch, ParentOfTheExecutableFolderAsInstallRootAndLocalappdataAsDataBase) {
    LaunchTree t;
    t.install_launcher(t.root() / "bin" / "zarn-launcher");
    t.install_server(t.root() / "runtime/zarn-server");
    t.install_browser("chromium", t.browser_log);
    // HOME stays set as well, so this also shows that LOCALAPPDATA goes before it; the last check
    // confirms that nothing was made in the home folder.
    t.env["LOCALAPPDATA"] = (t.dir / "local").string();
    ASSERT_TRUE(t.run().ok());
    auto calls = tk::wait_for_fake_calls(t.server_log, 1);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].cwd, t.root());
    EXPECT_EQ(calls[0].env.at("ZARN_DATA_DIR"), (t.dir / "local/ZARN/Workshops").string());
    EXPECT_TRUE(fs::is_directory(t.dir / "local/ZARN/Models"));
    EXPECT_FALSE(fs::exists(t.home / "ZARN"));
}

TEST(Launch, PortAlreadyAnsweringStartsNothingAndMakesNoFolder) {
    LaunchTree t;
    tk::StubHttpServer running;
    // Takes the place of the free port chosen by the constructor, so the launcher's first probe is
    // answered.
    t.port = running.port();
    t.install_launcher(t.root() / "zarn-launcher");
    t.install_server(t.root() / "runtime/zarn-server");
    t.install_browser("chromium", t.browser_log);
    auto r = t.run();
    ASSERT_TRUE(r.ok()) << r.error;
    auto browser = tk::wait_for_fake_calls(t.browser_log, 1);
    ASSERT_EQ(browser.size(), 1u);
    EXPECT_EQ(browser[0].args().back(), "--app=" + t.url());
    // The server program is installed in the tree, so the empty log comes from the answered probe
    // and not from a missing program.
    EXPECT_TRUE(tk::read_fake_log(t.server_log).empty());
    EXPECT_FALSE(fs::exists(t.home / "ZARN"));
    // The first probe and the first waiting attempt: two connects, nothing more.
    for (int i = 0; i < 200 && running.connection_count() < 2; ++i) std::this_thread::sleep_for(10ms);
    // A connect can complete before the stub has accepted it, hence the loop above, which gives
    // the count up to 2 s to arrive. The probes close without sending anything and the browser is
    // a fake, so no request is made.
    EXPECT_EQ(running.connection_count(), 2u);
    EXPECT_EQ(running.request_count(), 0u);
}

TEST(Launch, MissingServerProgramStillWaitsAndOpensTheWindow) {
    LaunchTree t;
    t.install_launcher(t.root() / "zarn-launcher");
    // Makes the launcher's folder the install root by the dist rule, though it has no server
    // program.
    fs::create_directories(t.root() / "dist");
    t.install_browser("chromium", t.browser_log);
    auto t0 = std::chrono::steady_clock::now();
    auto r = t.run(8);
    ASSERT_TRUE(r.ok()) << r.error;
    // Each failed attempt is followed by a pause, the last one too, so 8 attempts take at least
    // 160 ms. Only this lower bound is checked; the probes and the process start add to it.
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 8 * 20ms) << "all attempts and their pauses";
    EXPECT_EQ(tk::wait_for_fake_calls(t.browser_log, 1).size(), 1u);
    // The data folders are made only when there is a server program to start.
    EXPECT_FALSE(fs::exists(t.home / "ZARN"));
}

TEST(Launch, BrowserChoiceAndFallback) {
    struct Case {
        const char* name;
        std::vector<std::string> browsers; // fakes put on PATH
        std::string setting;               // ZARN_BROWSER: "" none, "broken" an existing non-program
        std::string expect;                // which fake is called
    };
    for (const Case& c : {
             Case{"chromium_first", {"microsoft-edge", "google-chrome", "chromium"}, "", "chromium"},
             Case{"chrome_then_edge", {"microsoft-edge", "google-chrome"}, "", "google-chrome"},
             Case{"setting_first", {"chromium", "own"}, "own", "own"},
             Case{"setting_that_cannot_start", {"google-chrome"}, "broken", "google-chrome"},
             Case{"no_browser_xdg_open", {"xdg-open"}, "", "xdg-open"},
         }) {
        SCOPED_TRACE(c.name);
        LaunchTree t;
        // Answers the probes at once, so no server program is needed and no case spends time
        // waiting.
        tk::StubHttpServer running;
        t.port = running.port();
        t.install_launcher(t.root() / "zarn-launcher");
        auto log = t.dir / "called.jsonl";
        // All fakes of a case share one log, so a single entry proves that no other browser was
        // called.
        for (const auto& b : c.browsers) t.install_browser(b, log);
        if (c.setting == "broken") {
            // The file exists but is not made executable, so the choice has to fall through to
            // google-chrome.
            tk::write_file(t.dir / "broken", "not a program");
            t.env["ZARN_BROWSER"] = (t.dir / "broken").string();
        } else if (!c.setting.empty()) {
            t.env["ZARN_BROWSER"] = c.setting;
        }
        ASSERT_TRUE(t.run().ok());
        auto calls = tk::wait_for_fake_calls(log, 1);
        std::this_thread::sleep_for(50ms); // a second, wrong call would show up by now
        calls = tk::read_fake_log(log);
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].name, c.expect);
        // xdg-open gets the bare address as its only argument, since --app is an option of the
        // browsers.
        if (c.expect == "xdg-open")
            EXPECT_EQ(calls[0].args(), std::vector<std::string>{t.url()});
        else
            EXPECT_EQ(calls[0].args().back(), "--app=" + t.url());
    }
}

// The product binary itself, with its fixed port: the window opens on 13456. The test holds the
// port (or finds something already answering there), so nothing is started.
TEST(Launch, ProductOpensTheWindowOnPort13456) {
    LaunchTree t;
    // Kept outside the try block so that the port stays held until the test ends.
    std::optional<tk::StubHttpServer> holder;
    try {
        holder.emplace(tk::StubServerOptions{.port = 13456});
    } catch (const std::runtime_error&) {
        // With no answer on the port the product would start the server and wait: 100 pauses of
        // 250 ms are 25 s, close to the 30 s limit. Another program that does answer serves as
        // well as the stub.
        if (!tk::port_answers(13456)) GTEST_SKIP() << "port 13456 is taken but does not answer";
    }
    t.install_launcher(t.root() / "zarn-launcher", tk::bin_dir() / "zarn-launcher");
    t.install_server(t.root() / "runtime/zarn-server");
    t.install_browser("chromium", t.browser_log);
    // Run directly and not through run(), which passes the driver's options. The one argument
    // given must change nothing.
    auto r = tk::run_program({.argv = {t.launcher.string(), "--ignored"}, .env = t.env, .timeout = 30s});
    ASSERT_TRUE(r.ok()) << r.error;
    auto browser = tk::wait_for_fake_calls(t.browser_log, 1);
    ASSERT_EQ(browser.size(), 1u);
    EXPECT_EQ(browser[0].args().back(), "--app=http://127.0.0.1:13456");
    // A server program is in place, so only the answering port kept it from being started.
    EXPECT_TRUE(tk::read_fake_log(t.server_log).empty());
    EXPECT_FALSE(fs::exists(t.home / "ZARN"));
}

} // namespace
} // namespace zarn::launcher
