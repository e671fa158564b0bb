// The LCM image service through a fake python that serves /health: the health record, the start
// and its outcomes, the kept child, the stop and its sweep, the background set-up and the
// start-up task.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "image/image_routes.hpp"
#include "image/image_setup.hpp"
#include "image/lcm_service.hpp"
#include "image/lcm_texts.hpp"
#include "platform/process_sweep.hpp"
#include "ports.hpp"
#include "run_program.hpp"
#include "stub_http_server.hpp"
#include "support/image_rig.hpp"
#include "support/lcm_rig.hpp"
#include "support/run_async.hpp"
#include "testing_paths.hpp"
#include "util/text.hpp"

namespace zarn {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::LcmRig;
using test::process_alive;
using test::run_async;
using Args = std::vector<std::string>;

constexpr const char* kHealthy = R"({"model":"SD 1.5 LCM test","device":"cpu"})";

// Polls every 10 ms until the condition holds or the limit has passed. The condition is tested
// before the deadline, so one that already holds returns without sleeping and it runs at least
// once even with a zero limit. The steady clock keeps the limit right when the wall clock is
// changed.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = 5s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// Builds the complete record, and the tests compare it as a whole, so an extra, missing or
// differently typed key in the service's answer fails them. The model and device appear twice, as
// fields and inside the message.
Json ready_record(std::uint16_t port, const std::string& model, const std::string& device) {
    return Json{{"ok", true},       {"installing", false},
                {"port", port},     {"model", model},
                {"device", device}, {"message", fill_template(lcm_text::kReadyMessage, {model, device})}};
}

// While a set-up runs the device stays empty and the model field holds a fixed text, so the port
// and the message are what varies between the callers.
Json installing_record(std::uint16_t port, std::string_view message) {
    return Json{{"ok", false},  {"installing", true}, {"port", port}, {"model", lcm_text::kInstallingModel},
                {"device", ""}, {"message", message}};
}

// A process of ours that holds the service script in its command line, like an instance that
// an earlier server run left behind.
std::unique_ptr<testkit::BackgroundProgram> stray_instance(const LcmRig& rig) {
    // The tests read a vanished stray as one that was stopped, so it must not end by itself while
    // a test is still looking at it.
    auto env = testkit::current_environment();
    env["FAKE_SLEEP_MS"] = "60000";
    return std::make_unique<testkit::BackgroundProgram>(
        testkit::RunOptions{.argv = {testkit::fake_program().string(), rig.script().string()}, .env = env});
}

// The service calls (those with "--port") the fake pythons recorded.
std::vector<testkit::FakeCall> service_calls(const LcmRig& rig) {
    // The fake python also records calls that do not serve, such as the creation of a venv, and
    // counting those would break the "exactly one start" checks. The argument list is held in its
    // own variable because the call itself is moved into the result.
    std::vector<testkit::FakeCall> out;
    for (auto& c : rig.calls()) {
        auto args = c.args();
        if (std::find(args.begin(), args.end(), "--port") != args.end()) out.push_back(std::move(c));
    }
    return out;
}

// ---------------------------------------------------------------------------------------------
// Health

TEST(LcmHealth, RecordsFromAnswers) {
    LcmRig rig;
    const std::string default_model(lcm_text::kHealthModelDefault),
        default_device(lcm_text::kHealthDeviceDefault);
    // Covers a service that answers but could not load its model: ok is false, yet a record
    // exists, unlike the nullopt of a service that gives no usable answer. The error text is
    // expected both in loadError and inside the message.
    auto load_error_record = [](std::uint16_t port, const std::string& error) {
        return Json{{"ok", false},
                    {"installing", false},
                    {"port", port},
                    {"model", lcm_text::kHealthModelDefault},
                    {"device", lcm_text::kHealthDeviceDefault},
                    {"loadError", error},
                    {"message", fill_template(lcm_text::kLoadErrorMessage, {error})}};
    };
    struct Case {
        const char* name;
        testkit::StubReply reply;
        // A function of the port, because the stub's port is known only once the server for that
        // case has been created.
        std::function<std::optional<Json>(std::uint16_t)> want;
    };
    const std::vector<Case> cases = {
        {"model and device", testkit::StubReply::json(kHealthy),
         [](std::uint16_t p) { return ready_record(p, "SD 1.5 LCM test", "cpu"); }},
        {"an array", testkit::StubReply::json("[1,2]"),
         [&](std::uint16_t p) { return ready_record(p, default_model, default_device); }},
        {"an object without the keys", testkit::StubReply::json(R"({"status":"ok"})"),
         [&](std::uint16_t p) { return ready_record(p, default_model, default_device); }},
        {"keys of other types", testkit::StubReply::json(R"({"model":5,"device":null,"load_error":3})"),
         [&](std::uint16_t p) { return ready_record(p, default_model, default_device); }},
        {"a blank load error", testkit::StubReply::json(R"({"load_error":" \u3000\n"})"),
         [&](std::uint16_t p) { return ready_record(p, default_model, default_device); }},
        {"a load error", testkit::StubReply::json(R"({"load_error":"\u3000 No module named torch \n"})"),
         [&](std::uint16_t p) { return load_error_record(p, "No module named torch"); }},
        {"503", testkit::StubReply::json(kHealthy, 503), [](std::uint16_t) { return std::nullopt; }},
        {"not JSON", testkit::StubReply::text("fine"), [](std::uint16_t) { return std::nullopt; }},
        {"no answer in time", testkit::StubReply::hang_up(), [](std::uint16_t) { return std::nullopt; }},
    };
    // The current settings are read, changed in one field and written back whole, so the other
    // fields keep their values. The short timeout bounds the wait in the case that gets no answer.
    auto s = lcm_service_settings();
    s.health_timeout = 300ms;
    set_lcm_service_settings(s);
    for (const auto& k : cases) {
        testkit::StubHttpServer service;
        service.on("GET", "/health", k.reply);
        EXPECT_EQ(run_async(check_lcm_health(service.port())), k.want(service.port())) << k.name;
        // One check must make exactly one request with an empty body, which rules out hidden
        // retries. The case where the stub hangs up is left out of the count.
        if (k.reply.action == testkit::StubReply::Action::reply) {
            ASSERT_EQ(service.requests().size(), 1u);
            EXPECT_EQ(service.requests()[0].body, "");
        }
    }
    EXPECT_EQ(run_async(check_lcm_health(testkit::free_port())), std::nullopt) << "nothing listening";
}

// ---------------------------------------------------------------------------------------------
// Start

TEST(LcmStart, ReadyServiceIsAnsweredUnchanged) {
    LcmRig rig;
    auto python = rig.install("python3.12", rig.service_python("3.12", kHealthy));
    // A usable python is on offer, so the empty call list further down proves that the health
    // answer alone ended the start, not that there was nothing to launch.
    rig.env().set("ZARN_IMAGE_PYTHON", python.string());
    auto stray = stray_instance(rig);
    testkit::StubHttpServer service;
    service.on("GET", "/health", testkit::StubReply::json(kHealthy));
    // Leaves an error from an earlier set-up in the shared status. Finding the service ready has
    // to clear it, which the check for a nullopt error after the start confirms.
    fail_image_setup("上次失败");

    auto started = run_async(start_image_engine(rig.base(), service.port()));
    ASSERT_TRUE(started) << started.error();
    EXPECT_EQ(*started, ready_record(service.port(), "SD 1.5 LCM test", "cpu"));
    EXPECT_EQ(image_setup_status().error, std::nullopt);
    // Nothing was searched, started or stopped.
    EXPECT_TRUE(rig.calls().empty());
    EXPECT_FALSE(kept_lcm_child());
    EXPECT_TRUE(process_alive(stray->pid()));
}

TEST(LcmStart, WhileASetupRunsNothingHappens) {
    LcmRig rig;
    testkit::StubHttpServer service;
    service.on("GET", "/health", testkit::StubReply::json(kHealthy));
    // Setting a message is enough to put the shared set-up state into "installing". The stub would
    // answer as healthy, so getting the installing record shows that the running set-up is looked
    // at before the service.
    set_image_setup_message("正在安装第三步");
    EXPECT_EQ(run_async(start_image_engine(rig.base(), service.port())),
              installing_record(service.port(), "正在安装第三步"));
    // An empty message does not mean idle: the set-up still counts as running, and the default
    // text takes the message's place in the record.
    set_image_setup_message("");
    EXPECT_EQ(run_async(start_image_engine(rig.base(), service.port())),
              installing_record(service.port(), lcm_text::kInstallingDefault));
    // Neither start may even ask for the health while a set-up runs.
    EXPECT_TRUE(service.requests().empty());
}

TEST(LcmStart, EndsWithoutStarting) {
    struct Case {
        const char* name;
        std::function<void(LcmRig&)> set_up;
        std::string_view error;
    };
    const std::vector<Case> cases = {
        {"the script is missing", [](LcmRig& rig) { fs::remove(rig.script()); }, lcm_text::kScriptMissing},
        {"no python and no per-user folder",
         [](LcmRig& rig) {
             // With no python to use, a start would normally fall back to a set-up, which needs a
             // per-user folder. Removing these variables leaves it no place to install into.
             for (auto name : {"APPDATA", "LOCALAPPDATA", "HOME"}) rig.env().unset(name);
         },
         lcm_text::kNoUserFolder},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        LcmRig rig;
        k.set_up(rig);
        // The stray merely carries the script's path as an argument, so it can be started even in
        // the case that has deleted the script.
        auto stray = stray_instance(rig);
        // Nothing listens on a fresh free port, so the health check fails and the start goes on to
        // the step that each case breaks.
        auto started = run_async(start_image_engine(rig.base(), testkit::free_port()));
        ASSERT_FALSE(started);
        EXPECT_EQ(started.error(), k.error);
        EXPECT_TRUE(process_alive(stray->pid())) << "nothing is stopped";
        // A start that ends in an error must not leave the state marked as installing, or later
        // starts would answer with the installing record instead of trying again.
        EXPECT_FALSE(image_setup_status().installing);
    }
}

TEST(LcmStart, LaunchesTheServiceAndKeepsIt) {
    LcmRig rig;
    auto python = rig.install("python3.12", rig.service_python("3.12", kHealthy));
    // The blanks around the path must be trimmed before use; the check of argv[0] below compares
    // with the bare path.
    rig.env().set("ZARN_IMAGE_PYTHON", " " + python.string() + "\t");
    const std::uint16_t port = testkit::free_port();

    auto started = run_async(start_image_engine(rig.base(), port));
    ASSERT_TRUE(started) << started.error();
    EXPECT_EQ(*started, ready_record(port, "SD 1.5 LCM test", "cpu"));

    auto calls = service_calls(rig);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].argv[0], python.string());
    EXPECT_EQ(calls[0].args(),
              (Args{rig.script().string(), "--host", "127.0.0.1", "--port", std::to_string(port)}));
    EXPECT_EQ(calls[0].env.at("PYTHONUNBUFFERED"), "1");
    // The models setting is not given in this test, so neither model variable may reach the child.
    EXPECT_FALSE(calls[0].env.contains("SD15_LCM_MODEL"));
    EXPECT_FALSE(calls[0].env.contains("SD15_LOCAL_FILES_ONLY"));
    EXPECT_EQ(calls[0].cwd, fs::current_path()); // the server's own working folder
    // The recorded pid is that of the process that ran the script, so equality shows that the kept
    // child is the service itself and not a wrapper around it. It is an ASSERT because the session
    // check below relies on that pid.
    ASSERT_EQ(kept_lcm_child(), calls[0].pid);
    // A process whose session id equals its own pid leads that session.
    EXPECT_EQ(::getsid(calls[0].pid), calls[0].pid) << "its own session, so it outlives the server";
}

TEST(LcmLaunch, ModelFolderOnlyFromTheSettingAndOnlyWhenComplete) {
    struct Case {
        const char* name;
        std::optional<std::string> marker; // a file in models/sd15-lcm; "" for the folder alone
        bool setting;
        bool passed;
    };
    // The folder is passed on when both conditions hold: the variable is set and one of the two
    // marker files exists. The first case has a complete folder but no setting, the third has the
    // setting but an empty folder, and both launch without the model variables.
    const std::vector<Case> cases = {
        {"setting unset, complete folder", ".complete.json", false, false},
        {"no folder", std::nullopt, true, false},
        {"folder without a marker", "", true, false},
        {"download marker", ".complete.json", true, true},
        {"pipeline index", "model_index.json", true, true},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        LcmRig rig;
        auto python = rig.install("python3.12", rig.service_python("3.12", kHealthy));
        const fs::path models = rig.dir() / "models";
        const fs::path folder = models / "sd15-lcm";
        if (k.marker) fs::create_directories(folder);
        if (k.marker && !k.marker->empty()) testkit::write_file(folder / *k.marker, "{}");
        // The server's default models folder is not consulted: only the variable counts.
        if (k.setting) rig.env().set("ZARN_MODELS_DIR", models.string());
        // Launching directly skips the health check and the python search, so the environment seen
        // here depends on the launch step alone.
        auto launched = run_async(launch_lcm_server(rig.base(), python.string(), testkit::free_port()));
        ASSERT_TRUE(launched) << launched.error();
        auto calls = service_calls(rig);
        ASSERT_EQ(calls.size(), 1u);
        // The two variables go together: a local folder comes with the flag for local files, and
        // without a folder neither is set.
        if (k.passed) {
            EXPECT_EQ(calls[0].env.at("SD15_LCM_MODEL"), folder.string());
            EXPECT_EQ(calls[0].env.at("SD15_LOCAL_FILES_ONLY"), "1");
        } else {
            EXPECT_FALSE(calls[0].env.contains("SD15_LCM_MODEL"));
            EXPECT_FALSE(calls[0].env.contains("SD15_LOCAL_FILES_ONLY"));
        }
    }
}

TEST(LcmStart, KilledServiceIsReapedAndStartedAgain) {
    LcmRig rig;
    auto python = rig.install("python3.12", rig.service_python("3.12", kHealthy));
    rig.env().set("ZARN_IMAGE_PYTHON", python.string());
    const std::uint16_t port = testkit::free_port();
    ASSERT_TRUE(run_async(start_image_engine(rig.base(), port)));
    auto first = kept_lcm_child();
    ASSERT_TRUE(first);

    ASSERT_EQ(::kill(*first, SIGKILL), 0);
    ASSERT_TRUE(eventually([&] { return !process_alive(*first); }));
    // The dead service must no longer answer on the port. Otherwise the next start would return
    // the ready record and never reach the launch.
    EXPECT_FALSE(run_async(check_lcm_health(port)));

    auto again = run_async(start_image_engine(rig.base(), port));
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(*again, ready_record(port, "SD 1.5 LCM test", "cpu"));
    auto second = kept_lcm_child();
    ASSERT_TRUE(second);
    EXPECT_NE(*second, *first);
    // The rig's record spans both starts, so two calls mean one launch for each.
    EXPECT_EQ(service_calls(rig).size(), 2u);
    // The dead child was reaped, not left as a zombie.
    EXPECT_FALSE(fs::exists("/proc/" + std::to_string(*first)));
}

TEST(LcmLaunch, FailuresKeepWhatWasStarted) {
    struct Case {
        const char* name;
        std::string health;
        int status;
        std::function<std::string(std::uint16_t)> error;
    };
    // The first service answers 200 with a load error, so the launch fails with that text,
    // trimmed. The second answers 503 with a healthy body, which the health check treats as no
    // answer, so the launch keeps asking until its attempts run out and then names the port.
    const std::vector<Case> cases = {
        {"a load error after the start", R"({"load_error":" No module named torch\n"})", 200,
         [](std::uint16_t) {
             return fill_template(lcm_text::kLoadErrorAfterStart, {"No module named torch"});
         }},
        {"never ready", kHealthy, 503,
         [](std::uint16_t p) { return fill_template(lcm_text::kNoAnswer, {std::to_string(p)}); }},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        LcmRig rig;
        // A small number of attempts keeps the case that never becomes ready short.
        rig.set_launch_attempts(3);
        auto python = rig.install("python3.12", rig.service_python("3.12", k.health, {}, k.status));
        const std::uint16_t port = testkit::free_port();
        auto launched = run_async(launch_lcm_server(rig.base(), python.string(), port));
        ASSERT_FALSE(launched);
        EXPECT_EQ(launched.error(), k.error(port));
        auto calls = service_calls(rig);
        ASSERT_EQ(calls.size(), 1u);
        // A failed launch still records the child, so a later stop can find and end it.
        EXPECT_EQ(kept_lcm_child(), calls[0].pid) << "the process keeps running, kept";
    }

    LcmRig rig;
    // The python does not exist, so the operating system's error (ENOENT, number 2) must come back
    // through the start message. With no process created, there is no child to keep.
    auto launched =
        run_async(launch_lcm_server(rig.base(), (rig.bin() / "no-python").string(), testkit::free_port()));
    ASSERT_FALSE(launched);
    EXPECT_EQ(launched.error(),
              fill_template(lcm_text::kStartFailed, {"No such file or directory (os error 2)"}));
    EXPECT_FALSE(kept_lcm_child());

    // Now both the script and the python are missing. The answer names the script, which shows
    // that it is checked before the program is started.
    fs::remove(rig.script());
    auto stray = stray_instance(rig);
    launched =
        run_async(launch_lcm_server(rig.base(), (rig.bin() / "no-python").string(), testkit::free_port()));
    ASSERT_FALSE(launched);
    EXPECT_EQ(launched.error(), lcm_text::kScriptMissing);
    EXPECT_TRUE(process_alive(stray->pid())) << "nothing is stopped before the script is found";
}

// ---------------------------------------------------------------------------------------------
// Stop

TEST(LcmStop, EndsOnlyThisUsersInstancesOfTheScript) {
    LcmRig rig;
    auto python = rig.install("python3.12", rig.service_python("3.12", kHealthy));
    ASSERT_TRUE(run_async(launch_lcm_server(rig.base(), python.string(), testkit::free_port())));
    auto kept = kept_lcm_child();
    ASSERT_TRUE(kept);

    // An instance this server did not start, the same python serving without the script, and
    // (when the test may switch users) another user's instance of the script.
    auto stray = stray_instance(rig);
    const std::uint16_t other_port = testkit::free_port();
    // This process shares the program but not the script's path, so its survival proves that the
    // sweep matches the script in the arguments rather than the python that runs it.
    testkit::BackgroundProgram same_program(testkit::RunOptions{
        .argv = {python.string(), "--host", "127.0.0.1", "--port", std::to_string(other_port)}});
    // Waits until it really serves; otherwise the check that it survives could say nothing about
    // the sweep.
    ASSERT_TRUE(testkit::wait_for_port(other_port));
    std::unique_ptr<testkit::BackgroundProgram> other_user;
    // Changing to another user needs root, so without it this part is skipped and the rest of the
    // test still runs.
    if (::getuid() == 0) {
        // The script's path comes after the -c text, so it is just the shell's $0 and is never
        // run, but it does appear in the command line. The trailing ":" gives the shell something
        // to do after the sleep, so it stays as /bin/sh instead of being replaced by the sleep.
        other_user = std::make_unique<testkit::BackgroundProgram>(testkit::RunOptions{
            .argv = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "/bin/sh", "-c",
                     "/bin/sleep 60; :", rig.script().string()}});
        // Once it runs as that user (setpriv itself runs as root with the same arguments).
        ASSERT_TRUE(eventually([&] {
            for (const auto& p : list_user_processes({.uid = 65534})) {
                if (p.pid == other_user->pid() && p.args.at(0) == "/bin/sh") return true;
            }
            return false;
        }));
    }
    ASSERT_TRUE(process_alive(stray->pid()));

    stop_image_engine();
    EXPECT_FALSE(kept_lcm_child());
    // The kept child must be gone as soon as the stop returns, so this is checked once without
    // polling. The stray below is given up to five seconds to disappear.
    EXPECT_FALSE(fs::exists("/proc/" + std::to_string(*kept))) << "ended and reaped";
    EXPECT_TRUE(eventually([&] { return !process_alive(stray->pid()); }));
    EXPECT_TRUE(process_alive(same_program.pid()));
    if (other_user) {
        EXPECT_TRUE(process_alive(other_user->pid()));
    }
}

// ---------------------------------------------------------------------------------------------
// Python search

TEST(LcmFind, PythonSearchOrder) {
    LcmRig rig;
    // All four pythons pass at first, so the first results depend on the search order alone. The
    // later steps take away the current winner one at a time.
    const test::PyEnv pass = {{"FAKE_PY_IMPORTS", "yes"}};
    auto from_setting = rig.install_python(rig.dir() / "setting" / "python", "3.12", pass);
    auto venv = rig.install_python(rig.env_dir() / "bin" / "python", "3.12", pass);
    auto local = rig.install_python(rig.base() / "image-engine" / ".venv" / "bin" / "python", "3.12", pass);
    auto system = rig.install_python("python3", "3.12", pass);
    // Installs a python without the packages over the same path. The file still exists, so being
    // passed over comes from the failed import check and not from a missing file.
    auto fail = [&](const fs::path& p) { rig.install_python(p, "3.12", {{"FAKE_PY_IMPORTS", "no"}}); };

    struct Step {
        const char* name;
        std::function<void()> change;
        std::optional<std::string> want;
    };
    // The steps build on each other and must stay in this order: each change remains in force for
    // the following ones. A bad setting is not an error, the search just moves on. The order shown
    // is the setting, the image-venv, the .venv beside the script, then the system python, and
    // nullopt when none passes.
    const std::vector<Step> steps = {
        {"the setting, trimmed",
         [&] { rig.env().set("ZARN_IMAGE_PYTHON", "\t" + from_setting.string() + " "); },
         from_setting.string()},
        {"a setting naming a folder", [&] { rig.env().set("ZARN_IMAGE_PYTHON", rig.dir().string()); },
         venv.string()},
        {"a setting naming nothing",
         [&] { rig.env().set("ZARN_IMAGE_PYTHON", (rig.dir() / "none").string()); }, venv.string()},
        {"a setting whose python lacks the packages",
         [&] {
             fail(from_setting);
             // The step before pointed the variable at a missing path, so it has to name the real
             // python again for its import check to be what fails.
             rig.env().set("ZARN_IMAGE_PYTHON", from_setting.string());
         },
         venv.string()},
        {"the image-venv without the packages", [&] { fail(venv); }, local.string()},
        {"the script folder's .venv without them", [&] { fail(local); }, system.string()},
        {"nothing passes", [&] { fail(system); }, std::nullopt},
    };
    for (const auto& s : steps) {
        s.change();
        EXPECT_EQ(find_image_engine_python(rig.base()), s.want) << s.name;
    }
}

// ---------------------------------------------------------------------------------------------
// The background set-up

TEST(LcmInstall, SetupRunsToIdleWithTheServiceStarted) {
    LcmRig rig;
    // The machine's python lacks the packages until pip installs the main set into the venv.
    rig.install("python3.12", rig.service_python("3.12", kHealthy, {{"FAKE_PY_IMPORTS", "main"}}));
    auto stray = stray_instance(rig);
    const std::uint16_t port = testkit::free_port();

    // The detached set-up runs on the same io_context, so this returns once it has ended.
    auto started = run_async(start_image_engine(rig.base(), port));
    ASSERT_TRUE(started) << started.error();
    // The record was made when the set-up began, so it still says installing although the set-up
    // has ended by now. The current state has to be read from the status.
    EXPECT_EQ(*started, installing_record(port, lcm_text::kInstallStarted));

    ImageSetupStatus status = image_setup_status();
    EXPECT_FALSE(status.installing);
    EXPECT_EQ(status.message, "");
    EXPECT_EQ(status.error, std::nullopt);
    EXPECT_TRUE(eventually([&] { return !process_alive(stray->pid()); })) << "stopped before the set-up";

    auto calls = service_calls(rig);
    ASSERT_EQ(calls.size(), 1u);
    // The service must run on the venv's python, where the packages were installed, and not on the
    // machine's python that created the venv.
    EXPECT_EQ(calls[0].argv[0], (rig.env_dir() / "bin" / "python").string());
    EXPECT_EQ(kept_lcm_child(), calls[0].pid);
    EXPECT_EQ(run_async(check_lcm_health(port)), ready_record(port, "SD 1.5 LCM test", "cpu"));
}

TEST(LcmInstall, FailuresAreRecorded) {
    struct Case {
        const char* name;
        test::PyEnv py;
        std::string health;
        std::string error;
        bool service_started;
    };
    // The first case breaks before anything is launched, so no service call and no kept child are
    // expected. In the second the set-up gets as far as the launch, so the child that reported the
    // error stays kept.
    const std::vector<Case> cases = {
        {"provisioning fails",
         {{"FAKE_PY_IMPORTS", "main"}, {"FAKE_PY_VENV", "fail"}, {"FAKE_PY_FAIL_STDERR", "no space left"}},
         kHealthy,
         fill_template(lcm_text::kVenvFailed, {"no space left"}),
         false},
        {"the service reports a load error",
         {{"FAKE_PY_IMPORTS", "main"}},
         R"({"load_error":"CUDA error"})",
         fill_template(lcm_text::kLoadErrorAfterStart, {"CUDA error"}),
         true},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        LcmRig rig;
        rig.set_launch_attempts(3);
        rig.install("python3.12", rig.service_python("3.12", k.health, k.py));
        auto started = run_async(start_image_engine(rig.base(), testkit::free_port()));
        // The start itself succeeds, because the failure comes later in the background. It shows
        // up in the status error, not in this result.
        ASSERT_TRUE(started) << started.error();
        ImageSetupStatus status = image_setup_status();
        EXPECT_FALSE(status.installing);
        EXPECT_EQ(status.message, "");
        EXPECT_EQ(status.error, k.error);
        EXPECT_EQ(service_calls(rig).size(), k.service_started ? 1u : 0u);
        EXPECT_EQ(kept_lcm_child().has_value(), k.service_started);
    }
}

TEST(LcmInstall, OneSetupAtATime) {
    LcmRig rig;
    auto system =
        rig.install("python3.12", rig.service_python("3.12", kHealthy, {{"FAKE_PY_IMPORTS", "main"}}));
    const std::uint16_t port = testkit::free_port();
    boost::asio::io_context ioc;
    // Spawning just queues the two starts; they take turns on the one thread that runs the
    // context. Both are in flight together, so a start has to notice a set-up that the other one
    // began while it was waiting.
    auto a = boost::asio::co_spawn(ioc, start_image_engine(rig.base(), port), boost::asio::use_future);
    auto b = boost::asio::co_spawn(ioc, start_image_engine(rig.base(), port), boost::asio::use_future);
    // Returns once no work is left, the detached set-up included. The futures must be read after
    // it, since calling get() first would block the thread that has to run the coroutines.
    ioc.run();
    auto first = a.get(), second = b.get();
    ASSERT_TRUE(first && second);
    EXPECT_TRUE((*first)["installing"].get<bool>());
    EXPECT_TRUE((*second)["installing"].get<bool>());
    // Each comparison adds 0 or 1. Exactly one start may report that it began the set-up, but
    // which one is left open.
    const int started_jobs = ((*first)["message"] == lcm_text::kInstallStarted) +
                             ((*second)["message"] == lcm_text::kInstallStarted);
    EXPECT_EQ(started_jobs, 1);
    int venvs = 0;
    // The venv command has its module name as the second argument, and at() throws if a recorded
    // call has fewer than two. A count of one proves that the second start did not provision
    // again.
    for (const auto& c : rig.calls_of(system)) venvs += c.args().at(1) == "venv";
    EXPECT_EQ(venvs, 1);
    EXPECT_EQ(image_setup_status().error, std::nullopt);
}

// ---------------------------------------------------------------------------------------------
// The start-up task

TEST(LcmAutostart, StartsTheServiceOnItsPort) {
    LcmRig rig;
    auto python = rig.install("python3.12", rig.service_python("3.12", kHealthy));
    rig.env().set("ZARN_IMAGE_PYTHON", python.string());
    auto s = lcm_service_settings();
    // The start-up task takes its port from the settings rather than from an argument, so a free
    // port is put there to keep the test off the default one.
    s.autostart_port = testkit::free_port();
    set_lcm_service_settings(s);
    run_async(autostart_image_engine(rig.base()));
    auto calls = service_calls(rig);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].args().back(), std::to_string(s.autostart_port));
    EXPECT_EQ(run_async(check_lcm_health(s.autostart_port)),
              ready_record(s.autostart_port, "SD 1.5 LCM test", "cpu"));
    // A newly built settings value shows the defaults, untouched by the port set above. The sweep
    // pattern has to match the script's file name, or a stop would not find instances left by an
    // earlier run.
    EXPECT_EQ(LcmServiceSettings{}.autostart_port, 8090);
    EXPECT_EQ(LcmServiceSettings{}.sweep_pattern, "sd15_lcm_server.py");
}

} // namespace
} // namespace zarn
