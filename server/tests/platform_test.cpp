// Child processes, environment and paths.
#include <gtest/gtest.h>

#include <csignal>
#include <unistd.h>

#include "platform/env.hpp"
#include "platform/process.hpp"
#include "platform/shell_quote.hpp"
#include "support/scoped_env.hpp"
#include "temp_dir.hpp"

namespace zarn {
namespace {

namespace fs = std::filesystem;

// Both output streams are piped so that a test can read their text back. Callers change the
// returned options (cwd, env, group) before running them.
SpawnOptions shell(std::string script) {
    SpawnOptions o;
    o.program = "sh";
    o.args = {"-c", std::move(script)};
    o.stdout_mode = Stdio::pipe;
    o.stderr_mode = Stdio::pipe;
    return o;
}

// The shell writes to stdout, then stderr, then stdout again, so a reader that waited for the end
// of one stream first would leave the child blocked on the other. The two stdout halves add up to
// 4,000,000 bytes.
TEST(Process, DrainsBothStreamsTogether) {
    // Two megabytes on each stream: reading one pipe after the other would stall the child.
    auto r = run_process(shell("head -c 2000000 /dev/zero; head -c 2000000 /dev/zero >&2; "
                               "head -c 2000000 /dev/zero; exit 3"));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->stdout_text.size(), 4'000'000u);
    EXPECT_EQ(r->stderr_text.size(), 2'000'000u);
    EXPECT_EQ(r->status.code, 3);
    EXPECT_FALSE(r->status.success());
}

TEST(Process, StdinEnvironmentAndFolder) {
    testkit::TempDir dir;
    auto o = shell("cat; printf '|%s|%s|' \"$ZARN_A\" \"${HOME-unset}\"; pwd");
    o.cwd = dir.path();
    // A value of nullopt removes the variable. The script's ${HOME-unset} prints "unset" for a
    // missing HOME but nothing for an empty one, so the two cases cannot be confused.
    o.env = {{"ZARN_A", "x y"}, {"HOME", std::nullopt}};
    // Since cat echoes while it reads, sending all the input before reading any output would leave
    // both sides waiting on full pipes.
    std::string input(300'000, 'i'); // more than a pipe holds
    auto r = run_process(o, input);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->stdout_text, input + "|x y|unset|" + dir.path().string() + "\n");

    SpawnOptions bare;
    bare.program = "/usr/bin/env";
    bare.stdout_mode = Stdio::pipe;
    bare.clear_env = true;
    bare.env = {{"ONLY", "1"}};
    // env prints one line per variable, so the exact match shows that nothing was inherited once
    // clear_env was set.
    EXPECT_EQ(run_process(bare)->stdout_text, "ONLY=1\n");
}

TEST(Process, FailuresAndSignals) {
    SpawnOptions missing;
    missing.program = "zarn-no-such-program";
    auto r = run_process(missing);
    ASSERT_FALSE(r);
    // A program that cannot be started is an error of the call itself, whereas a non-zero exit or
    // a death by signal comes back as a value with a status.
    EXPECT_EQ(r.error(), "No such file or directory (os error 2)");

    auto killed = run_process(shell("kill -TERM $$"));
    ASSERT_TRUE(killed);
    EXPECT_EQ(killed->status.code, std::nullopt);
    EXPECT_EQ(killed->status.signal, SIGTERM);

    // The background sleep inherits the stdout pipe. Ending the shell alone could leave that pipe
    // open for 30 seconds, which is why the child gets a group of its own.
    auto o = shell("sleep 30 & sleep 30; echo never");
    o.group = ProcessGroup::own_group;
    auto slow = run_process(o, {}, std::chrono::milliseconds(200));
    ASSERT_TRUE(slow);
    EXPECT_TRUE(slow->timed_out);
    EXPECT_EQ(slow->status.signal, SIGKILL);
    EXPECT_EQ(slow->stdout_text, "");
}

TEST(Process, OwnSessionAndGroupKill) {
    testkit::TempDir dir;
    SpawnOptions o;
    o.program = "sh";
    o.args = {"-c", "echo $(ps -o sid= -p $$) > " + (dir / "sid").string() + "; sleep 30 & sleep 30"};
    o.group = ProcessGroup::own_session;
    auto child = spawn_process(o);
    ASSERT_TRUE(child) << child.error();
    std::string sid;
    // The child writes its session id in its own time, so the file is polled for about 2 seconds
    // (200 waits of 10 ms).
    for (int i = 0; i < 200 && sid.empty(); ++i) {
        usleep(10'000);
        sid = dir.read("sid");
    }
    EXPECT_EQ(std::stoi(sid), child->pid()); // the child leads its own session
    EXPECT_NE(getsid(0), child->pid());
    EXPECT_TRUE(child->kill_process_group(SIGKILL));
    EXPECT_EQ(child->wait().signal, SIGKILL);
}

TEST(Process, StartDetachedOutlivesItsStarter) {
    testkit::TempDir dir;
    // The program and its arguments are words, never shell text; its parent is not this process.
    const std::string odd = "a b'c $(touch PWNED) `touch PWNED`\n;";
    // After -c and the script, sh takes "sh" as $0, the odd text as $1 and the output path as $2.
    // Both expansions are quoted, so the text is not split or run.
    ASSERT_TRUE(
        start_detached("sh", {"-c", "echo \"$PPID|$1\" > \"$2\"", "sh", odd, (dir / "out").string()}));
    std::string out;
    for (int i = 0; i < 500 && out.empty(); ++i) {
        usleep(10'000);
        out = dir.read("out");
    }
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out.substr(out.find('|') + 1), odd + "\n");
    EXPECT_NE(std::stoi(out.substr(0, out.find('|'))), getpid());
    // Either substitution inside the odd text would have created this file if a shell had
    // evaluated it.
    EXPECT_FALSE(fs::exists("PWNED"));
}

TEST(ShellQuote, EveryValueComesBackAsItWas) {
    const std::vector<std::string> values = {"",      "plain",        "it's",  "''",    "a b\tc",
                                             "$(id)", "`id`",         "$HOME", "\\n\\", "line\nbreak",
                                             "\"q\"", "; rm -rf x &", "*?[a]", "~/x",   "-n"};
    for (const auto& v : values) {
        auto r = run_process(shell("printf '%s' " + shell_quote(v)));
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(r->stdout_text, v) << shell_quote(v);
        EXPECT_EQ(r->stderr_text, "");
    }
    // A single quote cannot be escaped inside single quotes, so the quoting is closed, an escaped
    // quote added, and the quoting opened again.
    EXPECT_EQ(shell_quote("it's"), "'it'\\''s'");
}

TEST(Env, ValuesAndPaths) {
    test::ScopedEnv env;
    env.set("ZARN_T_OK", "  v ");
    env.set("ZARN_T_BLANK", " \t");
    env.set("ZARN_T_BAD", "\xFF\xFE");
    env.unset("ZARN_T_NONE");
    EXPECT_EQ(env_var("ZARN_T_OK"), "  v ");
    EXPECT_EQ(env_var_nonblank("ZARN_T_OK"), "  v ");
    EXPECT_EQ(env_var("ZARN_T_BLANK"), " \t");
    // The nonblank variant decides by the trimmed text but returns the value untouched: "  v "
    // keeps its spaces, while " \t" counts as absent.
    EXPECT_EQ(env_var_nonblank("ZARN_T_BLANK"), std::nullopt);
    EXPECT_EQ(env_var("ZARN_T_BAD"), std::nullopt);
    EXPECT_EQ(env_var("ZARN_T_NONE"), std::nullopt);

    struct Case {
        const char* path;
        std::optional<fs::path> parent;
    };
    // A trailing slash does not count as a level, so "a/b/" gives "a", where plain parent_path()
    // would give "a/b". A bare name has an empty parent, while a root or an empty path has none.
    const Case cases[] = {{"/", std::nullopt},
                          {"", std::nullopt},
                          {"//", std::nullopt},
                          {"/a", fs::path("/")},
                          {"a", fs::path("")},
                          {"a/b/", fs::path("a")},
                          {"/u/ZARN/Workshops", fs::path("/u/ZARN")}};
    for (const auto& c : cases) EXPECT_EQ(parent_or_none(c.path), c.parent) << c.path;

    env.set("ZARN_T_URL", " https://x/ ");
    EXPECT_EQ(env_setting("ZARN_T_URL", "d"), "https://x/");
    // Blanks are trimmed first and trailing slashes after that. The default gets the same slash
    // treatment, so "d//" becomes "d".
    EXPECT_EQ(env_address_setting("ZARN_T_URL", "d//"), "https://x");
    EXPECT_EQ(env_address_setting("ZARN_T_NONE", "d//"), "d");
    EXPECT_EQ(env_setting("ZARN_T_BLANK", "d"), "d");
    EXPECT_EQ(env_setting("ZARN_T_NONE", "d"), "d");

    EXPECT_EQ(exe_name("plexa"), "plexa");
    testkit::TempDir dir;
    testkit::write_file(dir / "b" / "tool", "");
    std::filesystem::create_directories(dir / "a" / "tool"); // a folder does not count
    // The double colon makes an empty middle entry, which path_dirs still counts: a, the empty one
    // and b make 3.
    env.set("PATH", (dir / "a").string() + "::" + (dir / "b").string());
    EXPECT_EQ(path_dirs().size(), 3u);
    EXPECT_EQ(find_on_path("tool"), dir / "b" / "tool");
    EXPECT_EQ(find_on_path("nothing"), std::nullopt);

    env.unset("APPDATA");
    env.set("LOCALAPPDATA", "/l");
    env.set("HOME", "/h");
    EXPECT_EQ(user_root_dir(), fs::path("/l"));
    env.unset("LOCALAPPDATA");
    EXPECT_EQ(user_root_dir(), fs::path("/h"));
    EXPECT_TRUE(current_exe().has_value());
}

} // namespace
} // namespace zarn
