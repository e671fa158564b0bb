// The mesh checks as the plexa command line applies them to a script's parts.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "run_program.hpp"
#include "temp_dir.hpp"
#include "testing_paths.hpp"

namespace {

using testing::HasSubstr;

zarn::testkit::RunResult plexa_eval(std::vector<std::string> flags, const std::string& script) {
    zarn::testkit::RunOptions o;
    o.argv = {(zarn::testkit::bin_dir() / "plexa").string(), "eval"};
    o.argv.insert(o.argv.end(), flags.begin(), flags.end());
    o.stdin_text = script;
    o.timeout = std::chrono::seconds(20);
    return zarn::testkit::run_program(o);
}

TEST(BooleanCli, OverlappingShellsInOnePart) {
    // Two interpenetrating cubes kept as separate shells of one part.
    const std::string script = "a = box(1) | array(2, (0.5, 0, 0), false)\n";
    const auto strict = plexa_eval({}, script);
    ASSERT_TRUE(strict.started) << strict.error;
    // The strict commit refuses the part before the run ends, so the script fails.
    EXPECT_EQ(strict.exit_code, 1);
    EXPECT_EQ(strict.err, "ERR: invariant violation on 'a': overlapping/self-intersecting multi-shell mesh (2 components "
                          "overlap; use union=true or separate instances) (auto-rolled back)\n");
    // Without strict mode the part is kept and the final check reports it, with exit 0.
    const auto loose = plexa_eval({"--no-strict"}, script);
    EXPECT_EQ(loose.exit_code, 0);
    EXPECT_THAT(loose.out, HasSubstr("part 'a' has overlapping/self-intersecting shells (2 components; use union=true)"));
}

TEST(BooleanCli, CavitiesAndUnitedCopiesPassStrictChecks) {
    const auto r = plexa_eval({}, "a = box(4) | cut(box(2))\nb = box(1) | array(3, (1, 0, 0))\nc = box(1) | mirror(\"x\")\n");
    ASSERT_TRUE(r.started) << r.error;
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("- a: V=16 F=24 WT=ok NM=0 B=0 g=0 vol=56.000"));
    // The united bar comes back as one box: the flat-vertex collapse removes the seams.
    EXPECT_THAT(r.out, HasSubstr("- b: V=8 F=12 WT=ok NM=0 B=0 g=0 vol=3.000"));
}

} // namespace

namespace {

// Everyday parts that once came out folded: the strict run accepts them, and the loose run
// writes the same solid (byte for byte) with no warning.
TEST(BooleanCli, EverydayPartsAreTheSameSolidStrictAndLoose) {
    const char* scripts[] = {
        "p = box(100, 40, 3) | align_z0(0) | cut(cyl(4, 10, segs=16) | array(3, (15, 0, 0)))\n",
        "q = box(12, 6, 1) | align_z0(0) | cut(cyl(0.2, 3, segs=12), at=(-5.5, -1.5, 0)) | cut(sphere(0.3, segs=16), "
        "at=(-5.5, 1.5, 1))\n",
        "plate = box(14, 4.5, 1) | cut(text3d(\"O\", height=1, depth=0.3) | move(0, 0, 0.3))\n",
        "plate = box(14, 4.5, 1) | add(text3d(\"B\", height=1, depth=0.4) | move(0, 0, 0.4))\n",
        "a = cyl(1, 4, axis=\"x\") | add(cyl(1, 2) | align_z0(0))\n",
    };
    zarn::testkit::TempDir dir("boolean-cli");
    int n = 0;
    for (const char* script : scripts) {
        const std::string strict_out = (dir.path() / ("strict" + std::to_string(n) + ".stl")).string();
        const std::string loose_out = (dir.path() / ("loose" + std::to_string(n) + ".stl")).string();
        ++n;
        const auto strict = plexa_eval({"--strict", "--out", strict_out}, script);
        ASSERT_TRUE(strict.started) << strict.error;
        EXPECT_EQ(strict.exit_code, 0) << script << strict.err;
        const auto loose = plexa_eval({"--no-strict", "--out", loose_out}, script);
        EXPECT_EQ(loose.exit_code, 0) << script << loose.err;
        EXPECT_THAT(loose.out, testing::Not(HasSubstr("WARN"))) << script;
        auto read = [](const std::string& path) {
            std::ifstream is(path, std::ios::binary);
            return std::string(std::istreambuf_iterator<char>(is), {});
        };
        const std::string a = read(strict_out), b = read(loose_out);
        EXPECT_FALSE(a.empty()) << script;
        EXPECT_EQ(a, b) << script;
    }
}

} // namespace

namespace {

// A boolean whose first attempt stays open and whose retries leave nothing (a box with bores
// less a copy turned by 2e-5 rad, 1e5 away): without the strict checks too, the run fails with
// the boolean's error and writes no file, where it once wrote the empty part with exit 0.
TEST(BooleanCli, FailedBooleansWriteNoPartWithoutTheStrictChecks) {
    const char* scripts[] = {
        "h = box(1) | cut(cyl(0.2, 2, segs=24)) | cut(cyl(0.1, 2, segs=16, axis=\"x\"))\n"
        "g = h | rot(0.00011072746977466146, 9.4832282284347755e-05, -0.0011366040672453803)\n"
        "a = h | rot(-75.466402239412801, -113.87189827852043, 139.71054534784452) | "
        "move(-55255.884634449692, -63151.530728895697, 78725.054738551669)\n"
        "b = g | rot(-75.466402239412801, -113.87189827852043, 139.71054534784452) | "
        "move(-55255.884634449692, -63151.530728895697, 78725.054738551669)\n"
        "c = a | cut(b)\n",
    };
    zarn::testkit::TempDir dir("boolean-cli");
    int n = 0;
    for (const char* script : scripts) {
        const std::filesystem::path out = dir.path() / ("part" + std::to_string(n++) + ".stl");
        const auto loose = plexa_eval({"--no-strict", "--out", out.string()}, script);
        ASSERT_TRUE(loose.started) << loose.error;
        EXPECT_EQ(loose.exit_code, 1) << script << loose.out;
        EXPECT_THAT(loose.err, HasSubstr("(boolean failed; rescale or split the operation)")) << script;
        EXPECT_FALSE(std::filesystem::exists(out)) << script;
    }
}

} // namespace
