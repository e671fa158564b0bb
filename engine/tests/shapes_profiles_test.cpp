/*
 * Builds prisms, extrusions with holes, threads, gears and 3D text, then checks the finished mesh
 * from outside: vertex counts, the run of first tags in face order, volume, and whether the
 * surface is closed and faces outward. Expected volumes and counts come from small shapes that can
 * be worked out by hand. Each builder returns either a mesh or an error text, so a test asserts
 * success before it dereferences the result. The error tests compare whole texts, and several
 * inputs break more than one rule to pin which check runs first.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "plexa-core/curves/extrude2d.hpp"
#include "plexa-core/mesh_stats.hpp"
#include "plexa-core/message.hpp"
#include "plexa-core/primitives/prism.hpp"
#include "plexa-core/primitives/text3d.hpp"
#include "plexa-core/primitives/thread_gear.hpp"
#include "shapes_fixtures.hpp"

using namespace plexa;
using test::constructor_faces;
using test::error_of;
using test::first_tags;
using test::runs;

namespace {

const double kInf = std::numeric_limits<double>::infinity();

// Half is half the side, so the area is 4 × half × half: 16 for half 2. The corners run
// counter-clockwise from the lower left; with clockwise set the same four are reversed and start
// at the upper left.
Polygon2 square(double cx, double cy, double half, bool clockwise = false) {
    Polygon2 p = {
        {cx - half, cy - half}, {cx + half, cy - half}, {cx + half, cy + half}, {cx - half, cy + half}};
    if (clockwise) std::reverse(p.begin(), p.end());
    return p;
}

TEST(ShapesPrism, TriangleFacesIdsAndOrientation) {
    const Polygon2 tri = {{0, 0}, {1, 0}, {0, 1}};
    const auto m = make_prism_2d(tri, 0, 1, 3);
    ASSERT_TRUE(m) << m.error();
    // Three corners at two heights make 6 positions. Three sides and two caps make 5 faces, which
    // leaves 6 as the next free id.
    EXPECT_EQ(m->positions.size(), 6u);
    EXPECT_EQ(first_tags(*m), runs({{"side", 3}, {"bottom", 1}, {"top", 1}}));
    EXPECT_EQ(m->next_face_id, 6u);
    EXPECT_TRUE(constructor_faces(*m, 3));
    EXPECT_TRUE(test::closed_outward(*m));

    const Polygon2 clockwise(tri.rbegin(), tri.rend());
    // Reading the clockwise list from its last point backwards gives (0,0), (1,0), (0,1), which is
    // the original counter-clockwise triangle. Equal positions show that a clockwise outline is
    // reversed as a whole, so its last point becomes the first vertex.
    const Polygon2 from_last = {clockwise[2], clockwise[1], clockwise[0]};
    EXPECT_EQ(make_prism_2d(clockwise, 0, 1, 3)->positions, make_prism_2d(from_last, 0, 1, 3)->positions);
}

TEST(ShapesPrism, HeightsAreNotSorted) {
    const auto m = make_prism_2d(square(0, 0, 1), 2, -1, 1);
    ASSERT_TRUE(m);
    EXPECT_TRUE(test::closed_outward(*m));
    // Four sides and the bottom take faces 0 to 4, so the top is face 5. It sits at z1 = -1, below
    // the bottom at 2: the tags follow the argument order, and the mesh must still face outward.
    const Face& top = m->faces[5];
    ASSERT_EQ(top.tags[0], "top");
    EXPECT_EQ(m->positions[top.vertex_indices[0]][2], -1.0);
}

TEST(ShapesPrism, Errors) {
    const Polygon2 collinear = {{0, 0}, {1, 1}, {2, 2}};
    const Polygon2 two = {{0, 0}, {1, 1}};
    EXPECT_EQ(error_of(make_prism_2d(two, 0, 1, 1)), "extrude_2d requires at least 3 2D points");
    // A height of exactly 1e-9 still counts as zero, while 2e-9 below is accepted. The text shows
    // the number in plain decimals, not with an exponent.
    EXPECT_EQ(error_of(make_prism_2d(square(0, 0, 1), 0, 1e-9, 1)),
              fill_message("extrude_2d requires |z1 - z0| > 0 (got z0={}, z1={})", {"0", "0.000000001"}));
    EXPECT_EQ(error_of(make_prism_2d(square(0, 0, 1), 0, kInf, 1)),
              fill_message("extrude_2d requires |z1 - z0| > 0 (got z0={}, z1={})", {"0", "inf"}));
    EXPECT_TRUE(make_prism_2d(square(0, 0, 1), 0, 2e-9, 1));
    // Three points on one line pass the point count but enclose no area, so a later check with its
    // own text has to catch them.
    EXPECT_EQ(error_of(make_prism_2d(collinear, 0, 1, 1)),
              "extrude_2d requires non-degenerate 2D polygon with positive area");
}

TEST(ShapesExtrude2d, SquareWithHoleIsWatertight) {
    const Polygon2 holes[] = {square(0, 0, 1)}; // counter-clockwise: reversed into a hole
    const auto m = make_extrude2d(square(0, 0, 2), holes, 0, 1, 6);
    ASSERT_TRUE(m) << m.error();
    // Four outer and four hole corners at two heights make 16 positions. Each cap needs 8 + 2 × 1
    // - 2 = 8 triangles, because a hole adds two to the usual count of vertices minus two.
    EXPECT_EQ(m->positions.size(), 16u);
    EXPECT_EQ(first_tags(*m), runs({{"side", 4}, {"hole", 4}, {"top", 8}, {"bottom", 8}}));
    EXPECT_TRUE(constructor_faces(*m, 6));
    EXPECT_TRUE(test::closed_outward(*m));
    EXPECT_NEAR(mesh_stats(*m).signed_volume, 16 - 4, 1e-12);
}

TEST(ShapesExtrude2d, HeightsAreSortedAndHolesCounted) {
    // The heights come in as 5 and 2, and the top must still lie at 5. This differs from
    // make_prism_2d, which keeps them in the order given.
    const auto m = make_extrude2d(square(0, 0, 1), {}, 5, 2, 1);
    ASSERT_TRUE(m);
    for (const Face& f : m->faces)
        if (f.tags[0] == "top") {
            EXPECT_EQ(m->positions[f.vertex_indices[0]][2], 5.0);
        }
    EXPECT_TRUE(test::closed_outward(*m));

    std::vector<Polygon2> holes;
    // Centres stand 4 apart in rows of nine, and each hole is 2 wide, so neighbours keep a gap of
    // 2 and lie well inside the 40 × 40 outline. With 33 holes the count is the only thing wrong.
    for (int i = 0; i < 33; ++i) holes.push_back(square(-16 + 4 * (i % 9), -16 + 4 * (i / 9), 1, true));
    EXPECT_EQ(error_of(make_extrude2d(square(0, 0, 20), holes, 0, 1, 1)),
              "extrude2d exceeds maximum of 32 holes");
    // Dropping one hole leaves 32, the largest count allowed. The volume is then 1600 - 32 × 4 =
    // 1472.
    holes.pop_back();
    const auto many = make_extrude2d(square(0, 0, 20), holes, 0, 1, 1);
    ASSERT_TRUE(many) << many.error();
    EXPECT_TRUE(test::closed_outward(*many));
    EXPECT_NEAR(mesh_stats(*many).signed_volume, 1600 - 32 * 4, 1e-9);
}

TEST(ShapesExtrude2d, HolesWithTheSameBridgeXAreBridgedInInputOrder) {
    // The first two holes both span x from -0.5 to 0.5, so their x extents tie; the third lies
    // further left. A badly resolved tie would show as an open mesh or as a volume other than 100
    // - 3.
    const Polygon2 holes[] = {square(0, -2, 0.5), square(0, 2, 0.5), square(-3, 0, 0.5)};
    const auto m = make_extrude2d(square(0, 0, 5), holes, 0, 1, 1);
    ASSERT_TRUE(m) << m.error();
    EXPECT_TRUE(test::closed_outward(*m));
    EXPECT_NEAR(mesh_stats(*m).signed_volume, 100 - 3, 1e-9);
}

TEST(ShapesExtrude2d, ErrorsInCheckOrder) {
    const Polygon2 bad_hole = {{0, 0}, {0.1, 0}};
    // The good hole comes first, so the short one is found only if every hole is checked. The same
    // faulty list goes into all three calls, which shows that the outline and the height are
    // checked before the holes.
    const Polygon2 holes[] = {square(0, 0, 0.5), bad_hole};
    const Polygon2 two = {{0, 0}, {1, 0}};
    EXPECT_EQ(error_of(make_extrude2d(two, holes, 0, 1, 1)),
              "extrude2d requires at least 3 outer polygon points");
    // A height of 5e-7 is treated as zero here, although make_prism_2d accepts one as small as
    // 2e-9.
    EXPECT_EQ(error_of(make_extrude2d(square(0, 0, 2), holes, 0, 5e-7, 1)),
              "extrude2d height must be non-zero");
    EXPECT_EQ(error_of(make_extrude2d(square(0, 0, 2), holes, 0, 1, 1)),
              "each hole polygon must have >= 3 points");
}

TEST(ShapesTriangulate, BridgedLoopDropsZeroAreaTriangles) {
    // A square with a square hole joined by a bridge from (2, 0) to (1, 0) and back: 10 distinct
    // vertices and one hole make 10 triangles; the two across the bridge are dropped.
    const Point2 loop[] = {{-2, -2}, {2, -2}, {2, 0}, {1, 0}, {1, -1}, {-1, -1},
                           {-1, 1},  {1, 1},  {1, 0}, {2, 0}, {2, 2},  {-2, 2}};
    // Maps each loop entry to a mesh vertex. Entries 2 and 9 share vertex 2, and entries 3 and 8
    // share vertex 3, because the loop walks the bridge once in each direction; 12 entries thus
    // name 10 vertices.
    const std::size_t map[] = {0, 1, 2, 3, 4, 5, 6, 7, 3, 2, 8, 9};
    const std::vector<Triangle> tris = triangulate_polygon_holes(loop, map);
    EXPECT_EQ(tris.size(), 10u);
    double area = 0;
    for (const Triangle& t : tris) {
        EXPECT_TRUE(t[0] != t[1] && t[1] != t[2] && t[0] != t[2]);
        // Triangles hold mesh indices, not loop positions, so the point is found by searching the
        // map. The first match will do, since entries that share a vertex have the same
        // coordinates.
        auto p = [&](std::size_t mesh_index) {
            for (std::size_t i = 0; i < 12; ++i)
                if (map[i] == mesh_index) return loop[i];
            return Point2{0, 0};
        };
        const Point2 a = p(t[0]), b = p(t[1]), c = p(t[2]);
        // The area is signed: a clockwise triangle would subtract and pull the sum below 12, so
        // the total checks winding as well as coverage.
        area += ((b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0])) / 2;
    }
    EXPECT_NEAR(area, 16 - 4, 1e-12);
    // Two points cannot form a triangle, and the result is an empty list, not an error.
    EXPECT_TRUE(
        triangulate_polygon_holes(std::span<const Point2>(loop, 2), std::span<const std::size_t>(map, 2))
            .empty());
}

TEST(ShapesThread, CountsAndEndRadii) {
    const auto m = make_thread(1, 1.15, 0.3, 4, 28, 2);
    ASSERT_TRUE(m) << m.error();
    // 33 rings of 28 vertices make 924. The 32 bands between them give 896 thread faces, and the
    // two caps bring the total to 898.
    EXPECT_EQ(m->positions.size(), 924u);
    EXPECT_EQ(m->faces.size(), 898u);
    EXPECT_EQ(first_tags(*m), runs({{"thread", 32 * 28}, {"bottom", 1}, {"top", 1}}));
    EXPECT_TRUE(constructor_faces(*m, 2));
    EXPECT_TRUE(test::closed_outward(*m));
    for (std::size_t i = 0; i < 28; ++i) {
        const Vec3& lo = m->positions[i];
        // The last ring starts after 32 full rings. Both end rings must lie on the minor radius
        // all the way round, so the thread fades out at the caps, and the top is at 4 turns × 0.3
        // pitch = 1.2.
        const Vec3& hi = m->positions[32 * 28 + i];
        EXPECT_NEAR(std::hypot(lo[0], lo[1]), 1, 1e-12);
        EXPECT_NEAR(std::hypot(hi[0], hi[1]), 1, 1e-12);
        EXPECT_EQ(lo[2], 0.0);
        EXPECT_NEAR(hi[2], 1.2, 1e-12);
    }
    double widest = 0;
    for (const Vec3& p : m->positions) widest = std::max(widest, std::hypot(p[0], p[1]));
    EXPECT_NEAR(widest, 1.15, 1e-12);
}

TEST(ShapesThread, StepsSegmentsAndErrors) {
    // The first two rows reach the limits: 8 segments are raised to 12 and 200 are cut to 96,
    // while the steps stay between 8 and 128. In the third, 4 turns give 32 steps, 8 per turn, and
    // so 33 rings.
    struct Case {
        double turns;
        std::size_t segs, rings, per_ring;
    } cases[] = {{0.26, 8, 9, 12}, {100, 200, 129, 96}, {4, 28, 33, 28}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.turns);
        const auto m = make_thread(1, 1.2, 0.3, c.turns, c.segs, 1);
        ASSERT_TRUE(m) << m.error();
        EXPECT_EQ(m->positions.size(), c.rings * c.per_ring);
    }
    EXPECT_EQ(error_of(make_thread(1, 1, 0.3, 4, 28, 1)), "thread requires 0 < r_minor < r_major");
    EXPECT_EQ(error_of(make_thread(1, kInf, 0.3, 4, 28, 1)), "thread requires 0 < r_minor < r_major");
    // Exactly 0.25 turns is refused, while 0.26 in the table above is accepted.
    EXPECT_EQ(error_of(make_thread(1, 1.2, 0.3, 0.25, 28, 1)), "thread requires pitch > 0 and turns > 0.25");
    EXPECT_EQ(error_of(make_thread(1, 1.2, 0, 4, 28, 1)), "thread requires pitch > 0 and turns > 0.25");
}

TEST(ShapesGear, OutlineFlanksAndCircles) {
    // 20 teeth, module 2: root lines drawn, 4 flank samples per flank, tip and gap points.
    const auto m = make_gear(20, 2, 1, 20, 0, 3);
    ASSERT_TRUE(m) << m.error();
    const std::size_t outline = m->positions.size() / 2;
    EXPECT_EQ(outline, 20u * (1 + 2 + 4 + 1 + 4));
    EXPECT_EQ(first_tags(*m), runs({{"side", int(outline)}, {"bottom", 1}, {"top", 1}}));
    double r_min = 1e9, r_max = 0;
    for (const Vec3& p : m->positions) {
        r_min = std::min(r_min, std::hypot(p[0], p[1]));
        r_max = std::max(r_max, std::hypot(p[0], p[1]));
    }
    // The pitch radius is 20 × 2 / 2 = 20. The root lies 1.25 modules below it at 17.5, and the
    // tips one module above it at 22.
    EXPECT_NEAR(r_min, 17.5, 1e-9);
    EXPECT_LE(r_max, 22 + 1e-9);
    EXPECT_TRUE(test::closed_outward(*m));

    const auto fine = make_gear(100, 1, 1, 20, 0, 3); // 3 samples per flank
    ASSERT_TRUE(fine);
    // Half the positions form one outline, and its size must divide evenly by 100, so the points
    // can be shared equally among the teeth.
    EXPECT_EQ(fine->positions.size() / 2 % 100, 0u);
    EXPECT_LE(fine->positions.size() / 2 / 100, 1u + 2 + 3 + 1 + 3);
}

TEST(ShapesGear, LimitsAreClosedSolids) {
    // The rows take the teeth to 4 and 200 and the pressure angle to 5 and 45, with and without a
    // bore, since an outline is most likely to fold over itself at the extremes.
    struct Case {
        std::size_t teeth;
        double module, pa, bore;
    } cases[] = {{4, 1, 20, 0}, {4, 1, 45, 0.2}, {200, 1, 5, 0}, {200, 0.5, 20, 20}, {20, 2, 20, 5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.teeth << " teeth, pa " << c.pa << ", bore " << c.bore);
        const auto m = make_gear(c.teeth, c.module, 2, c.pa, c.bore, 1);
        ASSERT_TRUE(m) << m.error();
        EXPECT_TRUE(test::closed_outward(*m));
        const std::vector<std::string> tags = first_tags(*m);
        EXPECT_EQ(std::count(tags.begin(), tags.end(), "hole") > 0, c.bore > 0);
    }
}

TEST(ShapesGear, ErrorsInCheckOrder) {
    // The first row breaks every rule but the bore's and must report the teeth; the third has
    // valid teeth and must report the module. In the last row the bore equals the root radius,
    // which is already too large.
    struct Case {
        std::size_t teeth;
        double module, h, pa, bore;
        std::string error;
    } cases[] = {
        {3, 0, 0, 0, 0, fill_message("gear: teeth must be in 4..=200 (got {})", {"3"})},
        {201, 1, 1, 20, 0, fill_message("gear: teeth must be in 4..=200 (got {})", {"201"})},
        {20, 0, 0, 0, 0, fill_message("gear: module must be finite and > 0 (got {})", {"0"})},
        {20, 1, kInf, 20, 0, fill_message("gear: height must be finite and > 0 (got {})", {"inf"})},
        {20, 1, 1, 4.9, 0, fill_message("gear: pressure_angle must be in 5..=45 degrees (got {})", {"4.9"})},
        {20, 1, 1, 46, 0, fill_message("gear: pressure_angle must be in 5..=45 degrees (got {})", {"46"})},
        {20, 1, 1, 20, -1, fill_message("gear: bore radius must be finite and >= 0 (got {})", {"-1"})},
        {20, 2, 1, 20, 17.5, "gear: bore radius (17.5000) must be smaller than root radius (17.5000)"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(error_of(make_gear(c.teeth, c.module, c.h, c.pa, c.bore, 1)), c.error);
    // Negative zero compares equal to zero, so it passes the >= 0 check and does not count as a
    // negative bore.
    EXPECT_TRUE(make_gear(20, 2, 1, 20, -0.0, 1));
}

TEST(ShapesText3d, LetterAIsTwelveBoxes) {
    const auto m = make_text3d("A", 7, 1, 4);
    ASSERT_TRUE(m) << m.error();
    // Twelve boxes with 6 faces and 8 corners each give 72 faces and 96 positions; no corners are
    // shared between boxes.
    EXPECT_EQ(m->faces.size(), 72u);
    EXPECT_EQ(m->positions.size(), 96u);
    // The top bar: the first box, 2.96 × 0.96 × 1 centred at (0, 3, 0.5).
    Vec3 lo = m->positions[0], hi = m->positions[0];
    for (std::size_t i = 0; i < 8; ++i)
        for (int k = 0; k < 3; ++k) {
            lo[k] = std::min(lo[k], m->positions[i][k]);
            hi[k] = std::max(hi[k], m->positions[i][k]);
        }
    for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(hi[k] - lo[k], (Vec3{2.96, 0.96, 1})[k], 1e-12);
        EXPECT_NEAR((hi[k] + lo[k]) / 2, (Vec3{0, 3, 0.5})[k], 1e-12);
    }
    for (const Face& f : m->faces) {
        ASSERT_EQ(f.tags.size(), 2u);
        EXPECT_EQ(f.tags[1], "text");
        EXPECT_EQ(f.source_id, 4);
    }
    // At height 7 the seven rows are 1 high, and the 0.96 bar leaves 0.02 free on either side.
    // Boxes therefore never touch, and each counts as a component of its own.
    EXPECT_EQ(mesh_stats(*m).components, 12u);
    EXPECT_TRUE(test::closed_outward(*m));
    EXPECT_EQ(make_text3d("a", 7, 1, 4)->positions, m->positions);
}

TEST(ShapesText3d, LeadingSpaceTakesItsCell) {
    // The space must not be trimmed: an A alone would be centred and start at -2.5 + 0.02 instead.
    const auto m = make_text3d(" A", 7, 1, 1);
    ASSERT_TRUE(m);
    double lo = 1e9;
    for (const Vec3& p : m->positions) lo = std::min(lo, p[0]);
    // W = 11: the A's cell starts at 6 − 5.5.
    EXPECT_NEAR(lo, 0.5 + 0.02, 1e-12);
}

TEST(ShapesText3d, EveryGlyphIsDrawnAndClosed) {
    const auto m = make_text3d("ABCDEFGHIJKLMNOPQRSTUVWXYZ 0123456789-._:", 7, 1, 1);
    ASSERT_TRUE(m) << m.error();
    EXPECT_TRUE(test::closed_outward(*m));
    EXPECT_EQ(glyph_bitmap(U'0'), 0x0e11191513110eull);
    // These two characters come just before '0' and 'A' in ASCII, so they catch a range check that
    // is off by one. Zero means there is no glyph.
    EXPECT_EQ(glyph_bitmap(U'/'), 0u);
    EXPECT_EQ(glyph_bitmap(U'@'), 0u);
}

TEST(ShapesText3d, Errors) {
    const auto unsupported = [](const char* list) {
        return fill_message(
            "text3d: unsupported character(s) {} (the built-in font has A-Z, 0-9, space and - . _ : only)",
            {list});
    };
    // Spaces alone count as empty text. An unsupported character is listed once, in order of first
    // appearance, even if it occurs twice, and control characters are shown as escapes. The text
    // with a zero byte needs an explicit length, or the string would end at that byte. The last
    // row has no error.
    struct Case {
        std::string text;
        double h, d;
        std::string error;
    } cases[] = {
        {"   ", 1, 1, "text3d requires non-empty text"},
        {std::string(65, 'A'), 1, 1, "text3d exceeds maximum of 64 characters"},
        {"A", 0, 1, "text3d height and depth must be positive"},
        {"A", 1, kInf, "text3d height and depth must be positive"},
        {"A/B", 1, 1, unsupported("'/'")},
        {"h\xc3\xa9\xe2\x82\xac\xc3\xa9", 1, 1, unsupported("'\xc3\xa9' '\xe2\x82\xac'")},
        {"A\tB", 1, 1, unsupported("'\\t'")},
        {std::string("A\0\x7f", 3), 1, 1, unsupported("'\\u{0}' '\\u{7f}'")},
        {"...", 1, 1, ""},
    };
    for (const Case& c : cases) {
        const auto r = make_text3d(c.text, c.h, c.d, 1);
        // Success is turned into an empty string, so rows that should succeed fit in the same
        // table as the failures.
        EXPECT_EQ(r ? "" : r.error(), c.error);
    }
    EXPECT_TRUE(make_text3d(std::string(64, 'A'), 1, 1, 1));
}

} // namespace
