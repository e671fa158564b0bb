// The built-in 3D templates of the server (test data copied from their table by
// data/templates/extract.py) run through `plexa eval` as the 3D bridge runs them, GLB with PNG
// preview and SVG blueprint, and every part they make is closed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

#include "run_program.hpp"
#include "temp_dir.hpp"
#include "testing_paths.hpp"

namespace {

using zarn::testkit::RunResult;

// Each entry serves twice: as the stem of a .pxp file under data/templates and, with hyphens
// replaced, as the test's name. A template runs here only once it is listed.
const char* const kTemplates[] = {
    "01-smart-campus-kiosk",    "02-ergonomic-desk-lamp", "03-modular-smart-speaker", "04-wearable-health-band",
    "05-smart-mug",             "06-campus-rest-bench",   "07-portable-iot-sensor",   "08-elderly-ai-companion",
    "09-smart-pill-dispenser",  "10-wearable-sos-pendant", "11-community-micro-library", "12-smart-study-timer",
    "13-eco-sorting-bin",       "14-minimalist-device-dock",
};

// The part names a script assigns; names beginning with "_" stay script values.
std::vector<std::string> part_names(const std::string& script) {
    std::vector<std::string> names;
    // The match is tied to column zero and needs one space on each side of the equals sign, so
    // indented assignments and comparisons such as "a == b" are passed over.
    const std::regex assignment("^([A-Za-z][A-Za-z0-9_]*) = ");
    std::istringstream lines(script);
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        // A name assigned twice is listed twice, which raises the total that the closed-part count
        // is compared with.
        if (std::regex_search(line, m, assignment)) names.push_back(m[1]);
    }
    return names;
}

class Template : public testing::TestWithParam<const char*> {};

TEST_P(Template, EvaluatesWithEveryPartClosed) {
    const auto file = zarn::testkit::source_dir() / "engine/tests/data/templates" / (std::string(GetParam()) + ".pxp");
    const std::string script = zarn::testkit::read_file(file);
    ASSERT_FALSE(script.empty()) << file;
    zarn::testkit::TempDir dir("plexa-template");
    zarn::testkit::RunOptions o;
    o.argv = {(zarn::testkit::bin_dir() / "plexa").string(), "eval", "--json", "--out", (dir / "m.glb").string(),
              "--render", (dir / "m.png").string(), "--draw", (dir / "m.svg").string(), file.string()};
    o.timeout = std::chrono::seconds(60);
    const RunResult r = zarn::testkit::run_program(o);
    ASSERT_TRUE(r.started) << r.error;
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_THAT(r.out, testing::StartsWith("{\"ok\":true,"));
    const std::vector<std::string> names = part_names(script);
    // Without this floor, a script in which no assignment was recognised would skip the name loop
    // and could pass the later comparison as 0 == 0.
    ASSERT_GE(names.size(), 3u);
    for (const std::string& name : names)
        EXPECT_THAT(r.out, testing::HasSubstr("\"" + name + "\":{\"verts\":")) << name;
    std::size_t closed = 0;
    // The two flags must be adjacent in the output, in this order and without spaces. Stepping one
    // character past each hit keeps find from returning the same hit forever.
    for (std::size_t at = 0; (at = r.out.find("\"watertight\":true,\"consistent_winding\":true", at)) != std::string::npos;
         ++at)
        ++closed;
    // Equality works in both directions: an open part lowers the count, and a closed part that
    // part_names did not list raises it.
    EXPECT_EQ(closed, names.size()) << r.out;
    for (const char* out : {"m.glb", "m.png", "m.svg"}) EXPECT_FALSE(dir.read(out).empty()) << out;
}

INSTANTIATE_TEST_SUITE_P(BuiltIn, Template, testing::ValuesIn(kTemplates),
                         [](const testing::TestParamInfo<const char*>& info) {
                             // GoogleTest accepts only letters, digits and underscores in
                             // parameter names, so "05-smart-mug" becomes "t05_smart_mug".
                             std::string name = info.param;
                             for (char& c : name)
                                 if (c == '-') c = '_';
                             return "t" + name;
                         });

} // namespace
