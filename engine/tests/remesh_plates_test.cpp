// The voxel remesh of concave plates: the remeshed surface never passes through itself.
#include <gtest/gtest.h>

#include <cmath>

#include "generated_ops.hpp"

namespace plexa {
namespace {

std::string star_plate() {
    std::vector<test::Pt> pts;
    for (int k = 0; k < 10; ++k) {
        const double a = M_PI / 2 + k * M_PI / 5, r = k % 2 ? 8 : 20;
        pts.push_back({r * std::cos(a), r * std::sin(a)});
    }
    return "extrude2d(" + test::generated_detail::points(pts) + ", 0, 5)";
}

// Two turns of a band 3 wide whose turns stand 4 apart (1 between them), 2 high.
std::string spiral_band() {
    std::vector<test::Pt> outer, inner;
    for (int k = 0; k <= 48; ++k) {
        const double th = 4 * M_PI * k / 48, r = 3 + 4 * th / (2 * M_PI);
        outer.push_back({(r + 1.5) * std::cos(th), (r + 1.5) * std::sin(th)});
        inner.push_back({(r - 1.5) * std::cos(th), (r - 1.5) * std::sin(th)});
    }
    std::vector<test::Pt> pts = outer;
    pts.insert(pts.end(), inner.rbegin(), inner.rend());
    return "extrude2d(" + test::generated_detail::points(pts) + ", 0, 2)";
}

TEST(RemeshPlates, SurfaceNeverCrossesItself) {
    const struct {
        const char* name;
        std::string solid;
        double voxel;
    } cases[] = {
        {"star plate at 0.7", star_plate(), 0.7},
        {"star plate at 0.5", star_plate(), 0.5},
        {"spiral band at 0.3", spiral_band(), 0.3},
        {"spiral band at 0.5", spiral_band(), 0.5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (bool strict : {false, true}) {
            Scene scene;
            scene.strict = strict;
            const std::string script =
                "units(\"mm\")\ns = " + c.solid + "\nc = s | remesh(" + test::generated_detail::num(c.voxel) + ")\n";
            ASSERT_EQ(test::run_on(scene, script), "") << script;
            const test::StlSolid base = test::check_stl_solid(encode_binary_stl(*scene.parts.at("s")));
            // Slivers aside: where a crossing lies on a cell's side, two cells of the net can
            // put their vertices side by side.
            const test::StlSolid part = test::check_stl_solid(encode_binary_stl(*scene.parts.at("c")), false);
            ASSERT_TRUE(base.ok()) << base.fault;
            EXPECT_TRUE(part.ok()) << part.fault;
            EXPECT_NEAR(part.volume / base.volume, 1, 0.05);
        }
    }
}

} // namespace
} // namespace plexa
