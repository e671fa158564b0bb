// The same-user process sweep over /proc: who is listed, and who is signalled.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <thread>

#include "platform/process_sweep.hpp"
#include "run_program.hpp"
#include "support/image_rig.hpp"
#include "temp_dir.hpp"
#include "testing_paths.hpp"

namespace zarn {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Runs the sweep first on a made-up /proc tree in a temporary folder, then on the real one. The
// made-up tree pins the filter: an entry is listed when its folder name is another process's
// number, its real uid matches and its command line is not empty. The second test starts three
// real children, polls the same listing until their arguments show, and kills those whose command
// line contains a given text. The third child must survive.
TEST(ProcessSweep, ListsOnlyTheUsersProcessesWithACommandLine) {
    testkit::TempDir proc;
    // A std::nullopt leaves the file out altogether, while an empty string writes an empty file;
    // the sweep has to cope with both.
    auto process = [&](const std::string& pid, const std::optional<std::string>& status,
                       const std::optional<std::string>& cmdline) {
        fs::create_directories(proc.path() / pid);
        if (status) testkit::write_file(proc.path() / pid / "status", *status);
        if (cmdline) testkit::write_file(proc.path() / pid / "cmdline", *cmdline);
    };
    const std::string ours = "Name:\tx\nUmask:\t0022\nUid:\t1000\t1000\t1000\t1000\nGid:\t100\n";
    using namespace std::string_literals;
    process("200", ours, "/usr/bin/python3\0/srv/image-engine/sd15_lcm_server.py\0--port\0008090\0"s);
    // The literal is split because "\060" written in one piece would be the octal escape for the
    // character 0, not a NUL followed by 60. The s suffix keeps the embedded NULs, where a plain
    // const char* would end at the first.
    process("31", ours,
            "sleep\0"
            "60\0"s);
    process("32", "Uid:\t2000\t2000\t2000\t2000\n",
            "sleep\0"
            "60\0"s);                                            // another user
    process("33", "Uid:\t2000\t1000\t1000\t1000\n", "sleep\0"s); // only its effective user is ours
    process("34", ours, ""s);                                    // a kernel thread
    process("35", std::nullopt, "sleep\0"s);                     // ended while listed
    process("36", "Uid:\tx\n", "sleep\0"s);
    process(std::to_string(::getpid()), ours, "server_tests\0"s); // the caller itself
    process("self", ours, "sleep\0"s);
    process("0", ours, "sleep\0"s);

    auto listed = list_user_processes({.proc_root = proc.path(), .uid = 1000});
    // Pid 31 comes before 200 although it was created later and sorts after it as text, so the
    // order is by number.
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].pid, 31);
    EXPECT_EQ(listed[0].args, (std::vector<std::string>{"sleep", "60"}));
    EXPECT_EQ(listed[1].pid, 200);
    EXPECT_EQ(listed[1].real_uid, 1000u);
    EXPECT_EQ(listed[1].command_line(), "/usr/bin/python3 /srv/image-engine/sd15_lcm_server.py --port 8090");

    EXPECT_TRUE(list_user_processes({.proc_root = proc.path() / "missing"}).empty());
}

TEST(ProcessSweep, SignalsTheMatchingProcessesOnly) {
    testkit::TempDir dir;
    // The text lies under this run's own temporary folder, so the kill below cannot match an
    // unrelated process of the same user.
    const std::string needle = (dir.path() / "marked-service.py").string();
    auto env = testkit::current_environment();
    env["FAKE_SLEEP_MS"] = "60000";
    auto start = [&](std::vector<std::string> args) {
        args.insert(args.begin(), testkit::fake_program().string());
        return std::make_unique<testkit::BackgroundProgram>(testkit::RunOptions{.argv = args, .env = env});
    };
    auto marked = start({"--script", needle, "--port", "1"});
    auto also_marked = start({"prefix" + needle + "suffix"});
    auto other = start({(dir.path() / "other.py").string()});
    // The command lines are there once the children run the program.
    auto running = [&](const testkit::BackgroundProgram& p) {
        for (int i = 0; i < 500; ++i) {
            for (const auto& e : list_user_processes()) {
                if (e.pid == p.pid() && e.args.size() > 1) return true;
            }
            std::this_thread::sleep_for(10ms);
        }
        return false;
    };
    ASSERT_TRUE(running(*marked) && running(*also_marked) && running(*other));

    // An empty text is contained in every command line, so it has to select nothing; otherwise
    // this SIGKILL would go to all the user's processes.
    EXPECT_TRUE(signal_processes_with_command_line("", SIGKILL).empty());
    auto hit = signal_processes_with_command_line(needle, SIGKILL);
    std::sort(hit.begin(), hit.end());
    std::vector<pid_t> want = {marked->pid(), also_marked->pid()};
    std::sort(want.begin(), want.end());
    EXPECT_EQ(hit, want);
    EXPECT_EQ(marked->wait().signal, SIGKILL);
    EXPECT_EQ(also_marked->wait().signal, SIGKILL);
    EXPECT_TRUE(test::process_alive(other->pid()));
}

} // namespace
} // namespace zarn
