// `make run` says on the terminal when the launcher's window cannot open (the launcher itself
// reports nothing): scripts/window-check, run with the environment of each case. The browsers
// are fakes that are only looked at, never started.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "fake_program.hpp"
#include "run_program.hpp"
#include "temp_dir.hpp"
#include "testing_paths.hpp"

namespace zarn::launcher {
namespace {

namespace fs = std::filesystem;
namespace tk = zarn::testkit;

constexpr const char* kUrl = "http://127.0.0.1:13456";
const std::string kNoDisplay =
    "run: no window can open here (no display: DISPLAY and WAYLAND_DISPLAY are unset); "
    "open http://127.0.0.1:13456 in a browser\n";
const std::string kNoBrowser =
    "run: no window can open here (no browser: none of ZARN_BROWSER, chromium, "
    "google-chrome, microsoft-edge, xdg-open found); open http://127.0.0.1:13456 in a "
    "browser\n";

struct WindowCase {
    const char* name;
    std::map<std::string, std::string> env; // besides PATH=<dir>/bin; "@" in a value is <dir>
    std::vector<std::string> fakes;         // executable fakes in <dir>/bin
    std::string expected;                   // the whole output
};

void PrintTo(const WindowCase& c, std::ostream* os) {
    *os << c.name;
}

class WindowCheck : public ::testing::TestWithParam<WindowCase> {};

TEST_P(WindowCheck, OneLineWithTheAddressOnlyWhenNoWindowCanOpen) {
    const WindowCase& c = GetParam();
    tk::TempDir dir;
    const fs::path bin = dir / "bin";
    fs::create_directories(bin);
    for (const auto& name : c.fakes) tk::install_fake(bin / name);
    // Found by name but not executable, as the launcher passes it over.
    tk::write_file(bin / "google-chrome", "not a program");
    tk::Environment env = {{"PATH", bin.string()}};
    for (auto [name, value] : c.env) {
        if (auto at = value.find('@'); at != std::string::npos) value.replace(at, 1, dir.path().string());
        env[name] = value;
    }
    auto r = tk::run_program(
        {.argv = {"/bin/bash", (tk::source_dir() / "scripts" / "window-check").string(), kUrl}, .env = env});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, c.expected);
    EXPECT_EQ(r.err, "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WindowCheck,
    ::testing::Values(
        WindowCase{"NoDisplayAtAll", {}, {"chromium", "xdg-open"}, kNoDisplay},
        WindowCase{
            "EmptyDisplayIsNone", {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}}, {"chromium"}, kNoDisplay},
        WindowCase{"NoBrowserOnPath", {{"DISPLAY", ":0"}}, {}, kNoBrowser},
        WindowCase{"SettingThatIsMissing", {{"DISPLAY", ":0"}, {"ZARN_BROWSER", "@/gone"}}, {}, kNoBrowser},
        WindowCase{"SettingByPath", {{"DISPLAY", ":0"}, {"ZARN_BROWSER", "@/bin/own"}}, {"own"}, ""},
        WindowCase{"SettingByName", {{"WAYLAND_DISPLAY", "wayland-0"}, {"ZARN_BROWSER", "own"}}, {"own"}, ""},
        WindowCase{"Chromium", {{"DISPLAY", ":0"}}, {"chromium"}, ""},
        WindowCase{"Edge", {{"WAYLAND_DISPLAY", "wayland-0"}}, {"microsoft-edge"}, ""},
        WindowCase{"OnlyXdgOpen", {{"DISPLAY", ":0"}}, {"xdg-open"}, ""}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace zarn::launcher
