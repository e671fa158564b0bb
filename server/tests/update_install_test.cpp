// The silent install: which file is taken, the reveal, the signature check before anything is
// written, and the update script itself run against fake programs, with paths that would run
// commands of their own if they were not quoted.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "fake_program.hpp"
#include "run_program.hpp"
#include "support/test_server.hpp"
#include "support/update_rig.hpp"
#include "update/update_script.hpp"
#include "update/update_status.hpp"

namespace zarn {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::TestServer;
using test::UpdateRig;
using testkit::Credential;
using testkit::TempDir;

// An installer stand-in: an sh script that writes its arguments, one a line, to `record`.
std::string installer_text(const fs::path& record) {
    // The exit code is not zero on purpose: the log must show the 3, and the relaunch must happen
    // all the same. The record's path is quoted because the tests put it in folders of their own
    // choosing.
    return "#!/bin/sh\nprintf '%s\\n' \"$@\" > " + testkit::shell_quote(record.string()) + "\nexit 3\n";
}

// Writes the installer at `path`, signed with `signer` in Authenticode's script form when given.
void write_installer(const fs::path& path, const fs::path& record, const Credential* signer,
                     const TempDir& dir) {
    // Without a signer the plain script is written and no signing tool is run.
    if (!signer) {
        testkit::write_file(path, installer_text(record));
        return;
    }
    // The ".ps1" name selects the script form, in which the signature is added as lines beginning
    // with "#". To sh these are comments, so the signed file can still be run as a shell script.
    testkit::write_file(dir / "unsigned.ps1", installer_text(record));
    signer->write(dir / "signer.pem", dir / "signer.key");
    // Several cases share this folder. Clearing the last result makes sure that the file copied
    // below comes from this run.
    fs::remove(dir / "signed.ps1");
    auto r = testkit::run_program(
        {.argv = {"osslsigncode", "sign", "-certs", (dir / "signer.pem").string(), "-key",
                  (dir / "signer.key").string(), "-in", (dir / "unsigned.ps1").string(), "-out",
                  (dir / "signed.ps1").string()}});
    // A failed ASSERT leaves only this helper, not the calling test, which goes on with whatever
    // installer is at the path. ASSERT also needs a function that returns void.
    ASSERT_TRUE(r.ok()) << r.out << r.err;
    // copy_file does not make missing folders, and the Downloads folder may not exist yet.
    fs::create_directories(path.parent_path());
    fs::copy_file(dir / "signed.ps1", path, fs::copy_options::overwrite_existing);
}

// Counts only lines that end in a newline. A line still being written is left out, so a test that
// polls a growing log does not take half a line for a whole one.
std::vector<std::string> lines_of(const fs::path& file) {
    std::vector<std::string> out;
    std::string text = testkit::read_file(file), line;
    for (char c : text) {
        if (c == '\n') {
            out.push_back(line);
            line.clear();
        } else {
            line += c;
        }
    }
    return out;
}

// The background program has ended (its reaper may take a moment after the kill).
bool ended(const testkit::BackgroundProgram& program) {
    // The 5 s limit is far below the 30 s the sleeping programs would run, so a true result means
    // that the program was stopped and did not just run out.
    for (auto until = std::chrono::steady_clock::now() + 5s; program.running();) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// Waits for the name alone. The file may still be growing when this returns, so a caller that
// needs certain contents has to wait for those as well.
bool wait_for_file(const fs::path& p, std::chrono::milliseconds timeout = 10s) {
    auto until = std::chrono::steady_clock::now() + timeout;
    while (!fs::exists(p)) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// In the order the installer must receive them: the tests compare the whole list, so a missing,
// extra or moved switch fails.
const std::vector<std::string> kSwitches = {"/VERYSILENT",        "/SUPPRESSMSGBOXES",       "/NORESTART",
                                            "/CLOSEAPPLICATIONS", "/FORCECLOSEAPPLICATIONS", "/SP-"};

// Scripts and logs of the update in the rig's temporary folder.
std::vector<std::string> script_files(const UpdateRig& rig) {
    // The order of a directory listing is unspecified, so callers look only at emptiness, the size
    // or a list of one.
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(rig.temp()))
        if (e.path().filename().string().starts_with("zarn-auto-update")) out.push_back(e.path().filename());
    return out;
}

Json post(TestServer& server, const Json& body, int expected) {
    auto r = server.post_json("/api/update/install", body.dump());
    EXPECT_EQ(r.status, expected) << r.body;
    return Json::parse(r.body);
}

TEST(UpdateInstall, WhichInstaller) {
    UpdateRig rig;
    TestServer server;
    // The same answer serves for no path, a blank path, a folder, a missing file and a malformed
    // path.
    const Json missing{{"error", "未找到已下载的安装包，请先下载新版本"}};
    // A folder with an installer's name exists on disk but must not pass as an installer.
    fs::create_directories(rig.downloads() / "folder.run");
    EXPECT_EQ(post(server, Json::object(), 400), missing);        // idle: no path anywhere
    EXPECT_EQ(post(server, {{"filePath", "   "}}, 400), missing); // blank falls back to idle's ""
    EXPECT_EQ(post(server, {{"filePath", (rig.downloads() / "folder.run").string()}}, 400), missing);
    EXPECT_EQ(post(server, {{"filePath", (rig.downloads() / "none.run").string()}}, 400), missing);
    // The path holds a NUL byte, built with a counted string because a literal would end there.
    // System calls stop at the NUL too, so the part before it must not be taken for the path.
    EXPECT_EQ(post(server, {{"filePath", (rig.dir / "bin").string() + std::string(1, '\0') + "x"}}, 400),
              missing);

    // While a download runs its final name does not exist yet.
    UpdateStatus running;
    running.status = "downloading";
    running.file_path = (rig.downloads() / "next.run").string();
    set_update_status(running);
    // Revealing needs an existing file just as installing does, even though the record already
    // names one.
    EXPECT_EQ(post(server, {{"reveal", true}}, 400), missing);
    EXPECT_TRUE(script_files(rig).empty());
}

TEST(UpdateInstall, RevealOpensTheFolder) {
    UpdateRig rig;
    TestServer server;
    const fs::path installer = rig.downloads() / "ZARN-Setup-2.3.0-x64.run";
    testkit::write_file(installer, "unsigned is fine for showing");
    UpdateStatus ready;
    ready.status = "ready";
    ready.file_path = installer.string();
    set_update_status(ready);
    // The log shows whether and with what the fake was called, and no file manager opens on the
    // machine that runs the tests.
    testkit::install_fake(rig.dir / "bin" / "xdg-open", {.log = rig.dir / "xdg-open.jsonl"});
    // The fake's folder goes in front of the inherited PATH so that it wins over an installed
    // xdg-open, while other programs are still found.
    rig.env.set("PATH", (rig.dir / "bin").string() + ":" + std::getenv("PATH"));

    // The blank path falls back to the one in the ready record. The file is unsigned, so the 200
    // also shows that the signature is asked for only when something is to be run.
    Json reply = post(server, {{"reveal", true}, {"filePath", " "}}, 200);
    EXPECT_EQ(
        reply,
        (Json{
            {"autoInstall", false}, {"filePath", installer.string()}, {"ok", true}, {"platform", "linux"}}));
    // Waited for, because the reply does not tell that the started program has got as far as
    // writing its log.
    auto calls = testkit::wait_for_fake_calls(rig.dir / "xdg-open.jsonl", 1);
    ASSERT_EQ(calls.size(), 1u);
    // The argument is the folder and not the installer, which a desktop might otherwise open or
    // run.
    EXPECT_EQ(calls[0].args(), std::vector<std::string>{rig.downloads().string()});
    EXPECT_TRUE(script_files(rig).empty());
}

TEST(UpdateInstall, NothingRunsWithoutTheRightSignature) {
    UpdateRig rig;
    UpdateTuning t = rig.tuning();
    // The rig's own authority becomes the trusted root, so certificates made by the test can pass
    // or fail for the reason each case is about.
    t.signature_ca_file = rig.ca_file();
    rig.tune(t);
    TestServer server;
    testkit::TestCertificateAuthority stranger("Stranger CA");
    // Each signer differs from a good one in a single point: the impostor has the trusted root but
    // another name, the untrusted one has the right name but an unknown root. The publisher's own
    // signature is used only on a file changed afterwards.
    const Credential publisher = rig.ca.issue_code_signing(std::string(kInstallerPublisher), "ZARN");
    const Credential impostor = rig.ca.issue_code_signing("ZARN Korv Ltd");
    const Credential untrusted = stranger.issue_code_signing(std::string(kInstallerPublisher));
    const fs::path installer = rig.downloads() / "i.run";
    const fs::path record = rig.dir / "installer-args";

    // A null signer means an unsigned file; tamper changes the text after signing.
    struct Case {
        const char* name;
        const Credential* signer;
        bool tamper;
    };
    for (const Case& c :
         {Case{"unsigned", nullptr, false}, Case{"another signer", &impostor, false},
          Case{"a CA not trusted", &untrusted, false}, Case{"changed after signing", &publisher, true}}) {
        SCOPED_TRACE(c.name);
        write_installer(installer, record, c.signer, rig.dir);
        if (c.tamper) {
            std::string text = testkit::read_file(installer);
            // Both texts are six characters long, so the signature keeps its place and form, and
            // only the signed content no longer matches.
            text.replace(text.find("exit 3"), 6, "exit 0");
            testkit::write_file(installer, text);
        }
        Json reply = post(server, {{"filePath", installer.string()}}, 400);
        EXPECT_TRUE(reply["error"].get<std::string>().starts_with("安装包签名校验失败：")) << reply;
        // No script may exist after a refusal: the check has to come before anything is written,
        // not just before it is run.
        EXPECT_TRUE(script_files(rig).empty());
    }
    // Looked at after all four cases, so one run of any of these installers would show.
    EXPECT_FALSE(fs::exists(record));
}

TEST(UpdateInstall, SignedInstallerRunsThroughTheScript) {
    UpdateRig rig;
    // An install root with the server in runtime/ and the launcher in the root.
    const fs::path root = rig.dir / "install";
    testkit::install_fake(root / "zarn-launcher", {.log = rig.dir / "launcher.jsonl"});
    // Plays the process that has to be gone before the installer replaces files.
    testkit::BackgroundProgram old_engine({.argv = {"sleep", "30"}});
    ASSERT_TRUE(old_engine.started());
    UpdateTuning t = rig.tuning();
    t.signature_ca_file = rig.ca_file();
    // This file is never created. Its path is only the starting point of the launcher search,
    // which looks in runtime/ first and finds the launcher one folder up.
    t.program_file = root / "runtime" / "zarn-server";
    const int engine_pid = old_engine.pid();
    // A fixed list replaces the search for processes. update_processes_to_stop puts the calling
    // process first, and here that would be the test program itself. The id is copied so that the
    // function does not depend on the program object.
    t.processes_to_stop = [engine_pid] { return std::vector<pid_t>{engine_pid}; };
    rig.tune(t);
    TestServer server;

    const Credential publisher = rig.ca.issue_code_signing(std::string(kInstallerPublisher), "ZARN");
    const fs::path installer = rig.downloads() / "ZARN-Setup-2.3.0-x64.run";
    write_installer(installer, rig.dir / "installer-args", &publisher, rig.dir);
    UpdateStatus ready;
    ready.status = "ready";
    ready.file_path = installer.string();
    set_update_status(ready);

    // With an empty body the path comes from the ready record set above.
    Json reply = post(server, Json::object(), 200);
    EXPECT_EQ(
        reply,
        (Json{{"autoInstall", true}, {"filePath", installer.string()}, {"ok", true}, {"platform", "linux"}}));
    // The reply arrives while the script is still at work. The launcher starts after the installer
    // has exited, so once this call is seen the installer's arguments can be read without another
    // wait.
    auto launched = testkit::wait_for_fake_calls(rig.dir / "launcher.jsonl", 1);
    ASSERT_EQ(launched.size(), 1u);
    EXPECT_EQ(launched[0].argv.at(0), (root / "zarn-launcher").string());
    EXPECT_EQ(lines_of(rig.dir / "installer-args"), kSwitches);
    EXPECT_TRUE(ended(old_engine));

    const fs::path log = rig.temp() / "zarn-auto-update.log";
    ASSERT_TRUE(wait_for_file(log));
    // The log exists from its first line on, and the last one may come after the launcher has
    // already been seen. So the loop waits for three full lines, and the ASSERT below guards the
    // indexing if they never come.
    for (auto until = std::chrono::steady_clock::now() + 5s;
         lines_of(log).size() < 3 && std::chrono::steady_clock::now() < until;)
        std::this_thread::sleep_for(10ms);
    auto logged = lines_of(log);
    ASSERT_EQ(logged.size(), 3u);
    // Only the end of each line is compared, since what stands before the closing bracket is not
    // fixed by the test.
    EXPECT_TRUE(logged[0].ends_with("] Start ZARN Linux silent self-update")) << logged[0];
    EXPECT_TRUE(logged[1].ends_with("] Installer exit code: 3")) << logged[1];
    EXPECT_TRUE(logged[2].ends_with("] Relaunched ZARN")) << logged[2];
    // The script removes itself at its end.
    for (auto until = std::chrono::steady_clock::now() + 5s;
         script_files(rig).size() > 1 && std::chrono::steady_clock::now() < until;)
        std::this_thread::sleep_for(10ms);
    // The log outlives the script so that a failed update can still be looked into.
    EXPECT_EQ(script_files(rig), std::vector<std::string>{"zarn-auto-update.log"});
}

TEST(UpdateScript, QuotedValuesRunNothingElse) {
    TempDir dir;
    // Each path would run `touch` if the shell read it as code.
    const std::string nasty = "it's $(touch PWNED1) `touch PWNED2` \"q\" $HOME; touch PWNED3\nline";
    // The same text goes into all three paths the script has to quote. Its single quote would
    // close simple quoting early, and its newline would start a new command.
    const fs::path installer = dir / ("installer " + nasty + ".run");
    const fs::path launcher = dir / ("launcher " + nasty);
    const fs::path log = dir / ("log " + nasty + ".log");
    // Unlike the launcher, the installer is not marked executable, just as a downloaded file would
    // not be; the script has to run it all the same.
    testkit::write_file(installer, installer_text(dir / "installer-args"));
    // The launcher writes down its own $0, so the path can be compared as it arrived, after the
    // shell has read the script.
    testkit::write_file(launcher, "#!/bin/sh\nprintf '%s\\n' \"$0\" > " +
                                      testkit::shell_quote((dir / "launcher-ran").string()) + "\n");
    testkit::make_executable(launcher);
    testkit::BackgroundProgram sleeper({.argv = {"sleep", "30"}});

    // The sleeper is the only process listed, so the script stops neither the test program nor
    // anything else on the machine.
    UpdateScript script{installer, launcher.string(), log, {sleeper.pid()}, {0, 0, 0}};
    const std::string text = update_script_text(script);
    testkit::write_file(dir / "update.sh", text);
    auto env = testkit::current_environment();
    // Keeps the script away from the real home folder, where its fallback could find and start an
    // installed launcher.
    env["HOME"] = (dir / "home").string();
    // The working directory is the test folder because the planted commands use relative names:
    // whatever they created would land where the search below looks.
    auto r = testkit::run_program(
        {.argv = {"/bin/sh", (dir / "update.sh").string()}, .env = env, .cwd = dir.path()});
    ASSERT_TRUE(r.ok()) << r.err;
    // The script can end before the launcher it started has written its file.
    ASSERT_TRUE(wait_for_file(dir / "launcher-ran"));

    EXPECT_EQ(lines_of(dir / "installer-args"), kSwitches);
    // Read as a whole and not through lines_of, because the path contains a newline of its own.
    EXPECT_EQ(testkit::read_file(dir / "launcher-ran"), launcher.string() + "\n");
    EXPECT_EQ(lines_of(log).size(), 3u);
    EXPECT_TRUE(ended(sleeper));
    EXPECT_FALSE(fs::exists(dir / "update.sh"));
    // Compares the start of each name, as the installer, launcher and log carry "PWNED" further
    // inside theirs.
    for (const auto& e : fs::recursive_directory_iterator(dir.path()))
        EXPECT_FALSE(e.path().filename().string().starts_with("PWNED")) << e.path();
    // Bad quoting often shows only as a complaint from the shell, so its error output has to be
    // empty.
    EXPECT_EQ(r.err, "");
}

TEST(UpdateScript, StopsThisServerAndTheUsersProgramsByName) {
    TempDir proc;
    using namespace std::string_literals;
    // The form of the Uid line in /proc, with the real, effective, saved and file system ids; here
    // all four agree.
    const std::string ours = "Uid:\t1000\t1000\t1000\t1000\n";
    // Builds a small process table holding just the two files the search needs, so the result does
    // not depend on what runs on the machine.
    auto process = [&](int pid, const std::string& uid_line, const std::string& cmdline) {
        testkit::write_file(proc / std::to_string(pid) / "status", uid_line);
        testkit::write_file(proc / std::to_string(pid) / "cmdline", cmdline);
    };
    // Arguments in cmdline end with NUL bytes. The "s" suffix keeps them, while a plain literal
    // would be cut at the first one.
    process(40, ours, "/opt/zarn/zarn-launcher\0"s);
    process(41, ours, "ollama\0serve\0"s);
    process(42, ours, "/opt/zarn/runtime/zarn-server\0"s);
    process(43, ours, "/usr/bin/python3\0zarn-server\0"s); // the name as an argument only
    process(44, ours, "/opt/zarn/zarn-server-old\0"s);
    process(45, "Uid:\t2000\t2000\t2000\t2000\n", "ollama\0serve\0"s); // another user's engine
    // The own process comes first although the fake table does not list it. 40 to 42 match by the
    // file name of their first argument, with or without a folder. 43 has the name only as a later
    // argument, 44 only begins with it, and 45 belongs to another user.
    EXPECT_EQ(update_processes_to_stop({.proc_root = proc.path(), .uid = 1000}),
              (std::vector<pid_t>{::getpid(), 40, 41, 42}));
}

TEST(UpdateScript, LauncherFallbacksAndSearch) {
    TempDir dir;
    // No launcher found beside the server: the per-user install location is started.
    const fs::path user_launcher = dir / "home" / ".local" / "opt" / "zarn" / "zarn-launcher";
    testkit::write_file(user_launcher, "#!/bin/sh\ntouch " +
                                           testkit::shell_quote((dir / "user-launcher-ran").string()) + "\n");
    testkit::make_executable(user_launcher);
    testkit::write_file(dir / "installer.run", "exit 0\n");
    // The empty launcher is what find_launcher returns when it finds nothing; the script then has
    // to look under HOME by itself.
    UpdateScript script{dir / "installer.run", "", dir / "log", {}, {0, 0, 0}};
    testkit::write_file(dir / "update.sh", update_script_text(script));
    auto env = testkit::current_environment();
    // Leads the fallback to the launcher made above instead of one in the real home folder.
    env["HOME"] = (dir / "home").string();
    auto r = testkit::run_program({.argv = {"/bin/sh", (dir / "update.sh").string()}, .env = env});
    ASSERT_TRUE(r.ok()) << r.err;
    EXPECT_TRUE(wait_for_file(dir / "user-launcher-ran"));

    // The search: the program's folder, its parent, that one's parent; zarn-launcher before ZARN.
    const fs::path program = dir / "a" / "b" / "runtime" / "zarn-server";
    // The program need not exist, and finding nothing is reported as an empty string, not as an
    // error.
    EXPECT_EQ(find_launcher(program), "");
    testkit::write_file(dir / "a" / "ZARN", "");
    // The files are added from the farthest folder inwards, so every new one has to win over those
    // already there.
    EXPECT_EQ(find_launcher(program), (dir / "a" / "ZARN").string());
    testkit::write_file(dir / "a" / "zarn-launcher", "");
    EXPECT_EQ(find_launcher(program), (dir / "a" / "zarn-launcher").string());
    testkit::write_file(dir / "a" / "b" / "ZARN", "");
    // Nearness counts before the name: ZARN in a/b wins over zarn-launcher in a, although within a
    // the order was the other way round.
    EXPECT_EQ(find_launcher(program), (dir / "a" / "b" / "ZARN").string());
    fs::create_directories(dir / "a" / "b" / "runtime" / "zarn-launcher"); // a folder does not count
    EXPECT_EQ(find_launcher(program), (dir / "a" / "b" / "ZARN").string());
    // The parent of "/" is "/" again, so the search has to come to an end there and return
    // nothing.
    EXPECT_EQ(find_launcher("/zarn-server"), "");
}

} // namespace
} // namespace zarn
