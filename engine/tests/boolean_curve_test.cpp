// Splitting along the intersection curve: fine tessellations close on the first attempt because
// both operands' pieces meet in the same points; closed curves inside one triangle; the filtered
// and the exact orientation predicates.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "boolean_meshes.hpp"
#include "plexa-core/boolean/assembly.hpp"
#include "plexa-core/boolean/boolean.hpp"
#include "plexa-core/boolean/bvh.hpp"
#include "plexa-core/boolean/contact_split.hpp"
#include "plexa-core/boolean/curve_split.hpp"
#include "plexa-core/boolean/orient.hpp"
#include "plexa-core/boolean/pass_driver.hpp"
#include "plexa-core/boolean/region_triangulation.hpp"
#include "plexa-core/boolean/split_pass.hpp"
#include "plexa-core/boolean/triangle_meeting.hpp"
#include "plexa-core/mesh_stats.hpp"
#include "plexa-core/volume.hpp"
#include "plexa-core/weld.hpp"

namespace plexa {
namespace {

// Sphere of radius 1 and the same sphere moved by (0.55, 0.21, 0.13): at 101 segments each holds
// 9,898 triangles, at 225 segments 49,950.
struct SpherePair {
    Mesh a, b;
};
SpherePair offset_spheres(int segs) {
    return {test::sphere(1, segs, segs / 2), test::sphere(1, segs, segs / 2, {0.55, 0.21, 0.13})};
}

bool closed(const Mesh& m) {
    const MeshStats s = mesh_stats(m);
    return count_edge_defects(m.faces) == 0 && s.watertight && s.consistent_winding && s.non_manifold_edges == 0;
}

// One triangle's contacts with `tool` in a cut (every tool triangle a candidate), `cutter`
// telling the inside; the area kept of the triangle.
struct ContactCut {
    CurveSplit result;
    bool overlap = false;
    double kept = 0.0;
    std::size_t nodes = 0; // of the arrangement
};

ContactCut cut_contacts(const SoupTriangle& t, std::span<const SoupTriangle> tool, bool is_first, InsideQuery& cutter) {
    std::vector<std::uint32_t> candidates(tool.size());
    for (std::uint32_t i = 0; i < candidates.size(); ++i) candidates[i] = i;
    ContactScratch cs;
    TriangulationScratch ts;
    std::vector<Tri> tris;
    std::vector<BooleanFragment> out;
    ContactCut c;
    c.result = split_contacts(cs, ts, tris, c.overlap, t, tool, candidates, BooleanOp::Difference, is_first, out,
                              nullptr, &cutter);
    for (const BooleanFragment& f : out)
        c.kept += 0.5 * length(cross(f.corners[1] - f.corners[0], f.corners[2] - f.corners[0]));
    c.nodes = cs.nodes.size();
    return c;
}

TEST(BooleanCurve, FineSpheresCloseOnTheFirstAttempt) {
    // One pass-driver run is the first attempt of boolean_mesh: it must need no retry.
    const SpherePair s = offset_spheres(101);
    const double va = mesh_signed_volume(s.a), vb = mesh_signed_volume(s.b);
    double v[3];
    for (int op = 0; op < 3; ++op) {
        SCOPED_TRACE(op);
        const Mesh r = run_boolean_passes(s.a, s.b, static_cast<BooleanOp>(op), std::nullopt, 1);
        EXPECT_TRUE(closed(r));
        v[op] = mesh_signed_volume(r);
    }
    // Union, difference and intersection account for the same pieces.
    EXPECT_NEAR(v[0] + v[2], va + vb, 1e-9);
    EXPECT_NEAR(v[1], va - v[2], 1e-9);
    EXPECT_GT(v[2], 0.5);

    const SpherePair fine = offset_spheres(225);
    EXPECT_TRUE(closed(run_boolean_passes(fine.a, fine.b, BooleanOp::Difference, std::nullopt, 1)));
}

TEST(BooleanCurve, BothOperandsPiecesMeetInTheSamePoints) {
    // Without any weld distance the fragments of both passes already pair up: every point of the
    // curve, and every point on an edge shared by two triangles, has the same bits on all sides.
    const SpherePair s = offset_spheres(64);
    TagSets sets;
    const auto soup_a = build_triangle_soup(s.a, std::nullopt, {}, sets);
    const auto soup_b = build_triangle_soup(s.b, std::nullopt, {}, sets);
    const TriangleBvh tree_a = build_triangle_bvh(soup_a), tree_b = build_triangle_bvh(soup_b);
    auto fragments = classify_operand_fragments(soup_a, soup_b, tree_b, BooleanOp::Union, true);
    const auto from_b = classify_operand_fragments(soup_b, soup_a, tree_a, BooleanOp::Union, false);
    fragments.insert(fragments.end(), from_b.begin(), from_b.end());
    Mesh m;
    for (const BooleanFragment& f : fragments) {
        const std::size_t n = m.positions.size();
        m.positions.insert(m.positions.end(), f.corners.begin(), f.corners.end());
        push_face(m, {n, n + 1, n + 2}, 1);
    }
    weld_vertices(m, 0.0);
    EXPECT_EQ(count_unpaired_edges(m.faces), 0u);
}

TEST(BooleanCurve, ClosedCurveInsideOneTriangle) {
    // The sphere meets the top of the box in a ring that lies inside one of the face's two
    // triangles: that triangle gets a hole, and the disc inside it a region of its own.
    const Mesh box = test::box({-1, -1, -1}, {1, 1, 1});
    const Mesh ball = test::sphere(0.3, 24, 12, {0.6, -0.1, 1.05});
    TagSets sets;
    const auto soup_box = build_triangle_soup(box, std::nullopt, {}, sets);
    const auto soup_ball = build_triangle_soup(ball, std::nullopt, {}, sets);
    const TriangleBvh tree_ball = build_triangle_bvh(soup_ball);
    CurveSplitter splitter;
    std::vector<std::uint32_t> candidates;
    std::vector<BooleanFragment> kept;
    std::size_t split = 0;
    for (const SoupTriangle& t : soup_box) {
        query_triangle_bvh(tree_ball, t.box_min, t.box_max, 1e-5, candidates);
        if (candidates.empty()) continue;
        kept.clear();
        const CurveSplit r = splitter.split(t, soup_ball, candidates, BooleanOp::Difference, true, kept);
        EXPECT_NE(r, CurveSplit::Degenerate);
        if (r != CurveSplit::Split) continue;
        ++split;
        // Only the face around the hole is kept; its area is the triangle's less the disc's.
        double area = 0;
        for (const BooleanFragment& f : kept) {
            const Vec3 n = cross(f.corners[1] - f.corners[0], f.corners[2] - f.corners[0]);
            area += 0.5 * length(n);
            EXPECT_GT(dot(n, t.normal), 0);
        }
        const double disc = std::numbers::pi * (0.3 * 0.3 - 0.05 * 0.05);
        EXPECT_NEAR(area, 2 - disc, 0.01);
    }
    EXPECT_EQ(split, 1u);

    const double vbox = mesh_signed_volume(box), vball = mesh_signed_volume(ball);
    const auto u = boolean_mesh(box, ball, BooleanOp::Union, std::nullopt, 1);
    const auto i = boolean_mesh(box, ball, BooleanOp::Intersection, std::nullopt, 1);
    const auto d = boolean_mesh(box, ball, BooleanOp::Difference, std::nullopt, 1);
    ASSERT_TRUE(u && i && d);
    for (const Mesh* m : {&*u, &*i, &*d}) EXPECT_TRUE(closed(*m));
    EXPECT_NEAR(mesh_signed_volume(*u) + mesh_signed_volume(*i), vbox + vball, 1e-9);
    EXPECT_NEAR(mesh_signed_volume(*d), vbox - mesh_signed_volume(*i), 1e-9);
}

TEST(BooleanCurve, LargeFacesCutByAFineCurveKeepEveryPiece) {
    // A fine sphere crosses each face of the box in a ring of hundreds of points, some of them
    // only microns apart. No piece of the box's faces may be so small that the weld drops it as
    // degenerate, which would open the result.
    const Mesh box = test::box({-1, -1, -1}, {1, 1, 1});
    Mesh ball = test::sphere(1.2, 448, 224);
    rotate_points_euler(ball.positions, 3, 5, 7);
    TagSets sets;
    const auto soup_box = build_triangle_soup(box, std::nullopt, {}, sets);
    const auto soup_ball = build_triangle_soup(ball, std::nullopt, {}, sets);
    const TriangleBvh tree_ball = build_triangle_bvh(soup_ball);
    for (BooleanOp op : {BooleanOp::Intersection, BooleanOp::Difference}) {
        const auto pieces = classify_operand_fragments(soup_box, soup_ball, tree_ball, op, true);
        EXPECT_GT(pieces.size(), 1000u);
        for (const BooleanFragment& f : pieces)
            ASSERT_GT(length_squared(cross(f.corners[1] - f.corners[0], f.corners[2] - f.corners[0])), 1e-24);
    }
}

TEST(BooleanCurve, OrientationSignIsCertainOrZero) {
    const Vec3 a{0, 0, 0}, b{1, 0, 0}, c{0, 1, 0};
    struct Case {
        Vec3 p;
        int sign;
    } cases[] = {
        {{0.2, 0.3, 1}, 1},
        {{0.2, 0.3, -1e-9}, -1},
        {{5, -7, 0}, 0},            // on the plane
        {{0.25, 0.25, 1e-300}, 1},  // tiny, but so is the rounding near the origin
    };
    for (const Case& k : cases) {
        EXPECT_EQ(orient_plane(a, b, c, k.p), k.sign);
        EXPECT_EQ(orient_plane(b, c, a, k.p), k.sign);  // a turn of the corners keeps the side
        EXPECT_EQ(orient_plane(a, c, b, k.p), -k.sign);
    }
    // Far from the origin the same offset drowns in rounding: no sign is claimed.
    const Vec3 o{1e3, 1e3, 1e3};
    EXPECT_EQ(orient_plane(a + o, b + o, c + o, Vec3{0.25, 0.25, 1e-14} + o), 0);
    EXPECT_EQ(orient_plane(a + o, b + o, c + o, Vec3{0.25, 0.25, 1e-6} + o), 1);
    // Where the filter cannot tell (the plane x + y + z = 3000 through large corners, a point one
    // unit of the last place above or below it, or on it), the exact sign does.
    const Vec3 A{1e3, 1e3, 1e3}, B{3e3, 0, 0}, C{0, 3e3, 0};
    struct Exact {
        Vec3 p;
        int sign;
    } exact[] = {{{0, 0, std::nextafter(3e3, 4e3)}, 1}, {{0, 0, std::nextafter(3e3, 0.0)}, -1}, {{0, 0, 3e3}, 0},
                 {{-7e3, 9e3, 1e3}, 0}};
    for (const Exact& k : exact) {
        EXPECT_EQ(orient_plane(A, B, C, k.p), 0);
        EXPECT_EQ(orient_plane_exact(A, B, C, k.p), k.sign);
        EXPECT_EQ(orient_plane_exact(C, B, A, k.p), -k.sign);
    }
    // In the plane: c one unit off the line through a and b, or on it.
    EXPECT_EQ(orient_line_exact(1, 1, 3, 3, 5, std::nextafter(5.0, 6.0)), 1);
    EXPECT_EQ(orient_line_exact(1, 1, 3, 3, 5, std::nextafter(5.0, 4.0)), -1);
    EXPECT_EQ(orient_line_exact(1, 1, 3, 3, 5, 5), 0);
    EXPECT_EQ(orient_line_exact(0, 0, 1, 0, 0.5, 1e-300), 1);
}

// An edge whose line passes a triangle's edge closer than rounding passes through that edge,
// whether or not the caller bounds the reach (the contact arrangement asks without a bound,
// the crossing test with one): both must see the same meeting of the same two edges.
TEST(BooleanCurve, NearMissOfTwoEdgesIsTheSameCrossingForEveryCaller) {
    const std::array<Vec3, 3> tri{Vec3{0, 0, 0}, Vec3{1, 0, 0}, Vec3{0, 1, 0}};
    for (double off : {-9e-14, 9e-14}) {
        SCOPED_TRACE(off);
        const Vec3 p{0.4, off, -1}, q{0.4, off, 1};
        for (double quick : {0.0, 24e-12}) {
            const LineCrossing c = line_crosses_triangle(p, q, tri, quick);
            EXPECT_EQ(c.kind, Crossing::Edge) << quick;
            EXPECT_EQ(c.edge, 0) << quick;
        }
    }
    // Well off the edge the exact sign stands.
    EXPECT_EQ(line_crosses_triangle({0.4, -1e-9, -1}, {0.4, -1e-9, 1}, tri).kind, Crossing::No);
    EXPECT_EQ(line_crosses_triangle({0.4, 1e-9, -1}, {0.4, 1e-9, 1}, tri).kind, Crossing::Yes);
}

// A plate's face triangle whose long edge runs 3e-7 beside a cutter's side, with a corner on
// that side's plane and the cutter's vertical edge passing the long edge 1e-13 away (a cut next
// to earlier holes with walls of 3e-7 between them): the contacts resolve it, and the piece kept
// outside the cutter is the triangle less the cutter's square where it overlaps.
TEST(BooleanCurve, ContactsBesideAThinWallAreResolved) {
    const double w = 3e-7, d = 0.5 + w / 2;
    const double x0 = -d - 0.5, x1 = -d + 0.5, y0 = d - 0.5, y1 = d + 0.5; // the cutter, z in [-1.5, 1.5]
    const Vec3 a{-2, 2, -0.5}, b{d - 0.5, d + 0.5, -0.5}, c{-d + 0.5, -d + 0.5, -0.5};
    const SoupTriangle t = *make_soup_triangle(a, c, b); // facing down: the plate's bottom
    std::vector<SoupTriangle> tool;
    auto quad = [&](Vec3 p, Vec3 q, Vec3 r, Vec3 u) {
        tool.push_back(*make_soup_triangle(p, q, r));
        tool.push_back(*make_soup_triangle(p, r, u));
    };
    quad({x1, y0, -1.5}, {x1, y1, -1.5}, {x1, y1, 1.5}, {x1, y0, 1.5});     // +x side
    quad({x0, y0, -1.5}, {x0, y0, 1.5}, {x0, y1, 1.5}, {x0, y1, -1.5});     // -x side
    quad({x0, y0, -1.5}, {x1, y0, -1.5}, {x1, y0, 1.5}, {x0, y0, 1.5});     // -y side
    quad({x0, y1, -1.5}, {x0, y1, 1.5}, {x1, y1, 1.5}, {x1, y1, -1.5});     // +y side
    struct InBox final : InsideQuery {
        double x0, x1, y0, y1;
        bool inside(const Vec3& p) override { return p[0] > x0 && p[0] < x1 && p[1] > y0 && p[1] < y1; }
    } in_box;
    in_box.x0 = x0;
    in_box.x1 = x1;
    in_box.y0 = y0;
    in_box.y1 = y1;
    const ContactCut cut = cut_contacts(t, tool, true, in_box);
    ASSERT_EQ(cut.result, CurveSplit::Split);
    // The triangle holds 1; the cutter's square covers the half of it above the diagonal y = -x.
    EXPECT_NEAR(cut.kept, 0.5, 1e-6);
    EXPECT_TRUE(cut.overlap);
}

// A needle 1 long and w = 3e-7 wide (the face across a thin wall that earlier cuts leave) with a
// cutter's vertical edge passing w from its sharp corner, on the line of its long edge: there the
// needle is narrower than rounding, and the edge meets both of its long edges. The triangles only
// touch, in two points within rounding of each other, whichever of them asks; the contacts keep
// the whole needle outside the cutter with both points on its boundary.
TEST(BooleanCurve, EdgePassingANeedlesTipTouchesBothItsEdges) {
    const double w = 3e-7;
    const SoupTriangle needle = *make_soup_triangle({0, 0, -0.5}, {1, w, -0.5}, {1, 0, -0.5});
    const SoupTriangle side = *make_soup_triangle({w, 0, -1.5}, {w, -1, 1.5}, {w, 0, 1.5});
    for (const auto& [own, other] : {std::pair{&needle, &side}, std::pair{&side, &needle}}) {
        std::array<Hit, 6> hits;
        ASSERT_EQ(meet(*own, *other, hits), Meeting::TipTouch);
        EXPECT_TRUE(hits[0].own_edge && hits[1].own_edge && hits[0].shared && hits[1].shared);
        EXPECT_LT(length(hits[0].point - hits[1].point), 1e-12);
        EXPECT_LT(std::abs(hits[0].point[0] - w), 1e-12);
    }
    struct BesideNeedle final : InsideQuery {
        bool inside(const Vec3& p) override { return p[0] > 3e-7 && p[1] < 0; }
    } cutter;
    const std::vector<SoupTriangle> tool{side};
    const ContactCut c = cut_contacts(needle, tool, true, cutter);
    ASSERT_EQ(c.result, CurveSplit::Split);
    EXPECT_NEAR(c.kept, 0.5 * w, 1e-15);
    EXPECT_FALSE(c.overlap);
    EXPECT_EQ(c.nodes, 5u);
}

// A flat sliver (a wall's face 1e-7 short of its end, its corner there bent by 1e-6 rad) and a
// face across the wall whose edge passes through the sliver's long edge 1e-7 before that corner:
// the line of the sliver's short edge, extended back past the corner, passes within rounding of
// that point too, but the short edge itself does not reach the face's plane. Both triangles see
// the one edge pass through the other, at its exact side of the short edge, whichever asks.
TEST(BooleanCurve, EdgeThroughASliverBesideItsObtuseCornerPassesOneEdge) {
    const double long_edge = 0.2, short_edge = 0.1, bend = 1e-6, x = long_edge - 1e-7;
    for (double turn : {0.0, 37.3}) {
        SCOPED_TRACE(turn);
        std::vector<Vec3> p{{0, 0, 0},
                            {long_edge, 0, 0},
                            {long_edge + short_edge * std::cos(bend), short_edge * std::sin(bend), 0},
                            {x, -0.1, -0.1},
                            {x, 0.2, 0.2},
                            {x, 0.2, -0.3}};
        if (turn != 0.0) rotate_points_euler(p, turn, -21.7, 58.1);
        const SoupTriangle sliver = *make_soup_triangle(p[0], p[1], p[2]);
        const SoupTriangle across = *make_soup_triangle(p[3], p[4], p[5]);
        std::array<Hit, 6> hits;
        const Meeting seen_from_sliver = meet_by_signs(sliver, across, hits);
        const Meeting seen_from_across = meet_by_signs(across, sliver, hits);
        EXPECT_NE(seen_from_sliver, Meeting::Degenerate);
        EXPECT_EQ(seen_from_sliver, seen_from_across);
    }
}

// A contact face 3e-7 long and 1e-13 wide (where a cutter's side crosses a needle's tip), far
// from the origin of the plane: its area keeps its sign and size, whichever way it runs, so the
// arrangement takes it for a region and not for an island.
TEST(BooleanCurve, SliverFarFromTheOriginKeepsItsOrientation) {
    const Plane2 pl{0, 1, 1.0};
    for (double at : {1.4, -2.0, 1000.0}) {
        SCOPED_TRACE(at);
        const std::vector<Vec3> pos{{at, at, 0}, {at + 3e-7, at, 0}, {at + 3e-7, at + 1e-13, 0}};
        // The corners as stored: a right angle at the second.
        const double area2 = (pos[1][0] - pos[0][0]) * (pos[2][1] - pos[1][1]);
        EXPECT_NEAR(signed_area2({0, 1, 2}, pos, pl), area2, 1e-3 * area2);
        EXPECT_NEAR(signed_area2({0, 2, 1}, pos, pl), -area2, 1e-3 * area2);
    }
}

// A face of the part 3e-7 wide whose corners carry rounding (two of them 4.5e-14 off, where
// earlier edges passed each other within it) lies in the plane of a cutter's side beside it, but
// its own plane is turned by 1.5e-7 rad, which puts the side's far corners off it: the contacts
// take them as one plane from both sides, and the part's face stays whole.
TEST(BooleanCurve, NarrowFaceTurnedByRoundingLiesInTheLargeFacesPlane) {
    const SoupTriangle narrow = *make_soup_triangle({1.0000001499999549, -1.4999995490150297e-07, -0.5},
                                                    {1.00000015, -4.4999999992967332e-07, 0.5},
                                                    {1.0000001499999549, -1.4999995490150297e-07, 0.5});
    const SoupTriangle side = *make_soup_triangle({1.00000015, 1.5e-7, -1.5}, {1.00000015, 1.00000015, -1.5},
                                                  {1.00000015, 1.00000015, 1.5});
    struct Beside final : InsideQuery {
        bool inside(const Vec3& p) override { return p[0] < 1.00000015 && p[1] > 1.5e-7; }
    } cutter;
    for (const auto& [own, other] : {std::pair{&narrow, &side}, std::pair{&side, &narrow}}) {
        const std::vector<SoupTriangle> tool{*other};
        const ContactCut c = cut_contacts(*own, tool, own == &narrow, cutter);
        EXPECT_EQ(c.result, CurveSplit::Split);
        if (own == &narrow)
            EXPECT_NEAR(c.kept, 0.5 * length(cross(narrow.corners[1] - narrow.corners[0], narrow.corners[2] - narrow.corners[0])),
                        1e-15);
    }
}

// Regions of a turned box's faces where a copy moved by microns crosses them: strips 1e-6 to
// 2e-6 wide and 1 long whose long side carries a chain of curve points 1e-8 to 1e-7 apart where
// the strip crosses a fan of the other's triangles. The chain lies on one line up to rounding
// (2.5e-16): whether its points lie on a chord between the strip's far corners is rounding, and
// a point just past a chord's end is not on it. Every triangle keeps an area (the weld drops
// those of three points along one line, which opened the result) and they fill the region.
TEST(BooleanCurve, StripsWithAChainAlongOneSideTriangulateWithArea) {
    struct Strip {
        Plane2 pl;
        std::vector<Vec3> pos;
    };
    const std::vector<Strip> strips = {
        {{2, 0, -1.0},
         {{-0.6005333510309967, -0.61782006158704639, 0.087495596138601445},
          {-0.6005343472995317, -0.61782123415059098, 0.087493836439251349},
          {0.2958864359357532, -0.74019111687741468, -0.33848197412428516},
          {0.29588533680310258, -0.740189658271866, -0.33847921869811215},
          {0.29588528200639291, -0.74018965079159893, -0.33847919265892012},
          {0.29588511364783709, -0.74018962780906983, -0.33847911265556274},
          {0.29588492293591984, -0.7401896017750963, -0.33847902202997149},
          {0.29588475455214647, -0.74018957878912472, -0.33847894201463086},
          {-0.60053243772623288, -0.61782018626175172, 0.087495162139586399},
          {-0.60053260611000625, -0.61782016327578015, 0.087495242154927044},
          {-0.6005327968219234, -0.61782013724180662, 0.087495332780518326},
          {-0.60053296518047927, -0.61782011425927752, 0.087495412783875723},
          {-0.60053308409847583, -0.61782009802585058, 0.087495469293263864}}},
        {{1, 2, 1.0},
         {{0.6005340384222014, 0.6178213133937394, -0.08749681944366278},
          {0.7220943019082603, -0.2385639477350186, 0.41432724022529044},
          {0.7220930214902223, -0.23856311848119682, 0.41432430750234595},
          {0.7220930151546264, -0.23856307384727904, 0.41432428134779253},
          {0.7220930052506132, -0.2385630040740588, 0.41432424046212785},
          {0.7220929912289729, -0.23856290529238636, 0.41432418257810977},
          {0.7220929753456462, -0.23856279339523875, 0.4143241170086945},
          {0.7220929613219056, -0.23856269459877033, 0.41432405911600634},
          {0.6005330421536664, 0.6178201408301947, -0.08749857914301284}}},
    };
    for (const Strip& strip : strips) {
        Polygon poly;
        for (std::uint32_t i = 0; i < strip.pos.size(); ++i) poly.push_back(i);
        if (signed_area2(poly, strip.pos, strip.pl) < 0) std::reverse(poly.begin(), poly.end());
        TriangulationScratch ts;
        std::vector<Tri> tris;
        triangulate_region(poly, strip.pos, strip.pl, ts, tris);
        ASSERT_EQ(tris.size(), strip.pos.size() - 2);
        double area = 0.0;
        for (const Tri& t : tris) {
            const Vec3 &a = strip.pos[t[0]], &b = strip.pos[t[1]], &c = strip.pos[t[2]];
            const double n = length(cross(b - a, c - a));
            const double longest = std::max({length(b - a), length(c - b), length(a - c)});
            EXPECT_GT(n, 1e-9 * longest * longest) << t[0] << " " << t[1] << " " << t[2];
            area += n;
        }
        const Vec3 &o = strip.pos[0];
        Vec3 whole{0, 0, 0};
        for (std::size_t i = 1; i + 1 < strip.pos.size(); ++i) whole = whole + cross(strip.pos[i] - o, strip.pos[i + 1] - o);
        EXPECT_NEAR(area, length(whole), 1e-3 * length(whole));
    }
}

} // namespace
} // namespace plexa
