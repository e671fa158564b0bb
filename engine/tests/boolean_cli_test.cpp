// The mesh checks as the plexa command line applies them to a script's parts.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "run_program.hpp"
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
