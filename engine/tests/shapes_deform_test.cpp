/*
 * Exercises the deformers and solidify on small meshes whose results can be worked out by hand. A
 * deformer first subdivides the mesh along its axis and then moves the vertices, so many tests
 * call prepare_deform themselves and compare vertex by vertex with the deformed result. That works
 * only if the segment count they pass equals the one the deformer picks, because both meshes must
 * have the same vertices in the same order. Solidify is checked through its doubled vertices, its
 * face tags and whether the shell is closed and faces outward.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "plexa-core/deform/deformers.hpp"
#include "plexa-core/deform/solidify.hpp"
#include "plexa-core/face_geometry.hpp"
#include "plexa-core/mesh_stats.hpp"
#include "plexa-core/message.hpp"
#include "plexa-core/primitives/solids.hpp"
#include "shapes_fixtures.hpp"

using namespace plexa;
using test::error_of;

namespace {

void expect_near(const Vec3& a, const Vec3& b, double tol = 1e-9) {
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(a[i], b[i], tol) << "component " << i;
}

// Counter-clockwise seen from above, so it faces +z. It is the simplest open mesh: one face and
// four boundary edges.
Mesh unit_square_face() {
    Mesh m;
    m.positions = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    push_face(m, {0, 1, 2, 3}, 1, "plate");
    return m;
}

// A flat n × n grid of quads in the plane through `origin` spanned by u and v.
Mesh grid(std::size_t n, const Vec3& origin, const Vec3& u, const Vec3& v) {
    // Points are stored row by row, n + 1 to a row, so the neighbour in the v direction is n + 1
    // further on. Faces wind from u towards v, which makes them face along the cross product of u
    // and v.
    Mesh m;
    for (std::size_t j = 0; j <= n; ++j)
        for (std::size_t i = 0; i <= n; ++i)
            m.positions.push_back(origin + u * (double(i) / n) + v * (double(j) / n));
    for (std::size_t j = 0; j < n; ++j)
        for (std::size_t i = 0; i < n; ++i) {
            const std::size_t a = j * (n + 1) + i;
            push_face(m, {a, a + 1, a + n + 2, a + n + 1}, 1);
        }
    return m;
}

// Takes its own copy, so the caller's mesh keeps its place.
Mesh moved(Mesh m, const Vec3& by) {
    for (Vec3& p : m.positions) p = p + by;
    return m;
}

TEST(ShapesPrepareDeform, FlatSquareIsSubdividedFourRounds) {
    Mesh square = unit_square_face();
    square.materials = {default_material()};
    // A bend of 0 degrees leaves the points where they are, so what remains visible is the
    // preparation. The mode is accepted in capitals.
    const auto m = deform_axis(square, "BEND", U'z', 0, 0, 0, 6);
    ASSERT_TRUE(m) << m.error();
    // The square becomes 2 triangles, and four rounds split each into 4 every time: 2 * 4^4 = 512.
    // Its sides are then halved four times, into 16 edges each. The original corners stay first
    // and unchanged.
    EXPECT_EQ(m->faces.size(), 512u);
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(m->positions[i], square.positions[i]);
    EXPECT_EQ(m->materials.size(), 1u);
    for (std::size_t i = 0; i < m->faces.size(); ++i) {
        const Face& f = m->faces[i];
        ASSERT_EQ(f.vertex_indices.size(), 3u);
        // Face ids are renumbered from 1 and the source id becomes that of this call, but the tags
        // survive the splitting.
        EXPECT_EQ(f.face_id, i + 1);
        EXPECT_EQ(f.source_id, 6);
        EXPECT_EQ(f.tags[0], "plate");
    }
    EXPECT_EQ(mesh_stats(*m).boundary_edges, 4u * 16); // midpoints are shared: no cracks
}

TEST(ShapesPrepareDeform, SegmentCounts) {
    struct Case {
        const char* mode;
        double angle;
        std::size_t subdivs, n;
    } cases[] = {{"bend", 0, 1, 2},    {"bend", 0, 100, 24},  {"bend", 90, 0, 8},
                 {"bend", 180, 0, 15}, {"twist", 720, 0, 24}, {"taper", 720, 0, 8}};
    for (const Case& c : cases)
        EXPECT_EQ(deform_segment_count(c.mode, c.angle, c.subdivs), c.n) << c.mode << c.angle;
}

TEST(ShapesDeformAxis, BendKeepsTheCentreSliceAndTurnsTheEnds) {
    const Mesh bar = make_box(10, 1, 1, 1);
    const auto bent = deform_axis(bar, "bend", U'x', 90, 0, 0, 1);
    ASSERT_TRUE(bent) << bent.error();
    // 8 is the count that a 90 degree bend picks for itself; see the table above.
    const Mesh prepared = prepare_deform(bar, U'x', 8, 1);
    ASSERT_EQ(prepared.positions.size(), bent->positions.size());
    for (std::size_t i = 0; i < prepared.positions.size(); ++i)
        if (prepared.positions[i][0] == 0) expect_near(bent->positions[i], prepared.positions[i], 1e-12);
    // The two ends start out facing opposite ways. Each turns by 45 degrees in opposite
    // directions, so their normals end up at right angles and the dot product is zero.
    Vec3 left{0, 0, 0}, right{0, 0, 0};
    for (std::size_t f = 0; f < bent->faces.size(); ++f) {
        if (bent->faces[f].tags[0] == "left") left = face_normal(*bent, f);
        if (bent->faces[f].tags[0] == "right") right = face_normal(*bent, f);
    }
    EXPECT_NEAR(dot(left, right), 0, 1e-9);
    EXPECT_TRUE(test::closed_outward(*bent));
}

TEST(ShapesDeformAxis, TwistTurnsTheEndsByHalfTheAngle) {
    const Mesh cube = make_box(2, 2, 2, 1);
    const auto m = deform_axis(cube, "twist", U'z', 180, 0, 0, 1);
    ASSERT_TRUE(m);
    // 15 is the count for a turn of 180 degrees. The slices between the ends turn by smaller
    // angles, so the loop skips them and looks at the two end planes.
    const Mesh prepared = prepare_deform(cube, U'z', 15, 1);
    for (std::size_t i = 0; i < prepared.positions.size(); ++i) {
        const Vec3& p = prepared.positions[i];
        if (std::fabs(p[2]) != 1) continue;
        const double phi = p[2] * std::numbers::pi / 2; // −90° at the bottom, +90° at the top
        expect_near(m->positions[i], {p[0] * std::cos(phi) - p[1] * std::sin(phi),
                                      p[0] * std::sin(phi) + p[1] * std::cos(phi), p[2]});
    }
}

TEST(ShapesDeformAxis, TaperFactorIsClamped) {
    const Mesh cube = make_box(2, 2, 2, 1);
    // A factor of -1 would shrink the far end to a point, so it stops at -0.95. At the other end
    // 10 is lowered to 4.
    EXPECT_EQ(deform_axis(cube, "taper", U'z', 0, -1, 0, 1)->positions,
              deform_axis(cube, "taper", U'z', 0, -0.95, 0, 1)->positions);
    const auto wide = deform_axis(cube, "taper", U'z', 0, 10, 0, 1);
    EXPECT_EQ(wide->positions, deform_axis(cube, "taper", U'z', 0, 4, 0, 1)->positions);
    // Original corners keep their indices through the preparation: 6 is the corner at (1, 1, 1)
    // and 0 the opposite one, where the scale is still 1.
    expect_near(wide->positions[6], {5, 5, 1}); // far end scaled by 1 + 4
    expect_near(wide->positions[0], {-1, -1, -1});
}

TEST(ShapesDeformAxis, Errors) {
    EXPECT_EQ(error_of(deform_axis(Mesh{}, "bend", U'z', 10, 0, 0, 1)), "deform: empty mesh");
    // The message shows the mode in lower case, as it was compared.
    EXPECT_EQ(error_of(deform_axis(make_box(1, 1, 1, 1), "Wave", U'z', 10, 0, 0, 1)),
              fill_message("deform: unknown mode '{}' (expected bend|twist|taper|curve|lattice)", {"wave"}));
    // The text lists curve, but that mode has its own function, deform_curve, and is unknown here.
    EXPECT_EQ(error_of(deform_axis(make_box(1, 1, 1, 1), "curve", U'z', 10, 0, 0, 1)),
              fill_message("deform: unknown mode '{}' (expected bend|twist|taper|curve|lattice)", {"curve"}));
}

TEST(ShapesDeformCurve, StraightPathRecentresAndTurnsThePart) {
    const Mesh part = moved(make_box(1, 2, 4, 1), {3, 5, 2}); // standing on z = 0
    // The path is 8 long and the part 4 high, so heights double.
    const Vec3 path[] = {{0, 0, 0}, {0, 0, 8}};
    const auto m = deform_curve(part, path, U'z', 1);
    ASSERT_TRUE(m) << m.error();
    const Mesh prepared = prepare_deform(part, U'z', 8, 1);
    for (std::size_t i = 0; i < prepared.positions.size(); ++i) {
        const Vec3& p = prepared.positions[i];
        // The part is centred on the path before it is moved, which removes the offset of 3 and 5.
        // The frame of a path going straight up is turned by half a turn, hence the minus signs.
        // Both signs flip together, so this is a rotation and the faces still point outward.
        expect_near(m->positions[i], {-(p[0] - 3), -(p[1] - 5), 2 * p[2]});
    }
    EXPECT_TRUE(test::closed_outward(*m));
}

TEST(ShapesDeformCurve, Errors) {
    const Mesh cube = make_box(1, 1, 1, 1);
    EXPECT_EQ(error_of(deform_curve(cube, std::vector<Vec3>(1), U'z', 1)),
              "deform_curve requires at least 2 path points");
    // The points coincide as well, so the count is checked before the length.
    EXPECT_EQ(error_of(deform_curve(cube, std::vector<Vec3>(257), U'z', 1)),
              "deform_curve exceeds 256 path points");
    EXPECT_EQ(error_of(deform_curve(cube, std::vector<Vec3>(2, Vec3{1, 1, 1}), U'z', 1)),
              "deform_curve path has zero length");
}

TEST(ShapesDeformLattice, OwnBoxKeepsTheShapeAndAMirroredOneFlips) {
    const Mesh part = moved(make_box(2, 3, 4, 1), {1, 1, 1});
    std::array<Vec3, 8> corners;
    // The bits of the index choose the side: bit 0 for x, bit 1 for y, bit 2 for z. The values are
    // the bounds of the moved box, for example y from 1 - 1.5 = -0.5 to 2.5, so the lattice maps
    // the part onto itself.
    for (int c = 0; c < 8; ++c) corners[c] = {c & 1 ? 2.0 : 0.0, c & 2 ? 2.5 : -0.5, c & 4 ? 3.0 : -1.0};
    const auto same = deform_lattice(part, corners, 1);
    ASSERT_TRUE(same);
    // The lattice uses 6 segments.
    const Mesh prepared = prepare_deform(part, U'z', 6, 1);
    for (std::size_t i = 0; i < prepared.positions.size(); ++i)
        expect_near(same->positions[i], prepared.positions[i]);
    EXPECT_TRUE(test::closed_outward(*same));

    // Swaps the low and high y corners in each pair. A point at y goes to -0.5 + 2.5 - y = 2 - y.
    const std::array<Vec3, 8> mirrored = {corners[2], corners[3], corners[0], corners[1],
                                          corners[6], corners[7], corners[4], corners[5]};
    const auto flipped = deform_lattice(part, mirrored, 1);
    ASSERT_TRUE(flipped);
    for (std::size_t i = 0; i < prepared.positions.size(); ++i) {
        const Vec3& p = prepared.positions[i];
        expect_near(flipped->positions[i], {p[0], 2 - p[1], p[2]});
    }
    EXPECT_EQ(flipped->faces[0].vertex_indices[0], prepared.faces[0].vertex_indices[2]); // reversed
    // Mirroring alone would turn the solid inside out; the reversed winding is what keeps it
    // facing outward.
    EXPECT_TRUE(test::closed_outward(*flipped));
    EXPECT_EQ(error_of(deform_lattice(Mesh{}, corners, 1)), "lattice: empty mesh");
}

TEST(ShapesSolidify, ClosedBoxGetsAnInnerWall) {
    const auto m = solidify(make_box(1, 1, 1, 1), 0.1, -1, false, 3);
    ASSERT_TRUE(m) << m.error();
    // Each of the 8 corners yields an outer and an inner vertex stored side by side, and each of
    // the 6 faces yields an outer and a cavity face, also in turn. Solidify numbers the vertices
    // itself, so vertex 0 here isn't vertex 0 of the box.
    EXPECT_EQ(m->positions.size(), 16u);
    ASSERT_EQ(m->faces.size(), 12u);
    EXPECT_EQ(m->faces[0].tags, (FaceTags{"outer", "top"}));
    EXPECT_EQ(m->faces[1].tags, (FaceTags{"cavity"}));
    expect_near(m->positions[0], {-0.5, -0.5, 0.5}, 1e-15); // outer copy on the input surface
    expect_near(m->positions[1], {-0.4, -0.4, 0.4}, 1e-15); // inner copy 0.1 inside on every axis
    EXPECT_TRUE(test::closed_outward(*m));
    // The cavity has sides of 1 - 2 * 0.1 = 0.8 and faces inward, so its volume is subtracted: 1 -
    // 0.512 = 0.488.
    EXPECT_NEAR(mesh_stats(*m).signed_volume, 1 - 0.8 * 0.8 * 0.8, 1e-12);
    for (const Face& f : m->faces) EXPECT_EQ(f.source_id, 3);
}

TEST(ShapesSolidify, OpenTopAddsRims) {
    const auto m = solidify(make_box(1, 1, 1, 1), 0.1, -1, true, 1);
    ASSERT_TRUE(m) << m.error();
    EXPECT_EQ(m->positions.size(), 16u);
    // Five faces remain after the top is removed. Doubled they make 10, and the four edges of the
    // opening add a rim each. The vertex count stays at 16 because the side walls still use the
    // top corners.
    EXPECT_EQ(m->faces.size(), 14u);
    EXPECT_EQ(test::first_tags(*m).back(), "rim");
    EXPECT_EQ(mesh_stats(*m).tags.at("rim"), 4u);
    EXPECT_TRUE(test::closed_outward(*m));
}

// No copy of the opening's corners rises above it, wherever the wall sits: on sides that lean over
// the part (a frustum wider at the top) the inner wall would otherwise come out of the top.
TEST(ShapesSolidify, OpenTopStaysBelowTheOpening) {
    const struct {
        const char* name;
        double r_bottom, r_top;
    } frusta[] = {{"wider at the top", 3, 5}, {"narrower at the top", 5, 3}};
    // The three offsets put the wall inside, across and outside the surface. Each moves the
    // corners of the opening differently, so all are tried on both slopes.
    for (const auto& f : frusta)
        for (double o : {-1.0, 0.0, 1.0}) {
            SCOPED_TRACE(std::string(f.name) + ", offset " + std::to_string(o));
            const Mesh frustum = make_cylinder(f.r_bottom, f.r_top, 4, 24, 1);
            double top = -INFINITY;
            for (const Vec3& p : frustum.positions) top = std::fmax(top, p[2]);
            const auto m = solidify(frustum, 0.3, o, true, 1);
            ASSERT_TRUE(m) << m.error();
            EXPECT_TRUE(test::closed_outward(*m));
            // The small allowance covers rounding.
            for (const Vec3& p : m->positions) EXPECT_LE(p[2], top + 1e-12);
        }
}

TEST(ShapesSolidify, OffsetPlacesTheWall) {
    const Mesh cube = make_box(1, 1, 1, 1);
    // Offset 0 splits the wall evenly, 0.05 to either side of the surface. Offsets beyond 1 are
    // treated as 1.
    const auto centred = solidify(cube, 0.1, 0, false, 1);
    ASSERT_TRUE(centred);
    expect_near(centred->positions[0], {-0.55, -0.55, 0.55}, 1e-15);
    expect_near(centred->positions[1], {-0.45, -0.45, 0.45}, 1e-15);
    EXPECT_EQ(solidify(cube, 0.1, 5, false, 1)->positions, solidify(cube, 0.1, 1, false, 1)->positions);

    // With a negative thickness the second copy lies outside the first, so the faces must be
    // reversed or the shell would point inward.
    const auto outside = solidify(cube, -0.1, -1, false, 1); // wall on the other side, turned outward
    ASSERT_TRUE(outside);
    expect_near(outside->positions[1], {-0.6, -0.6, 0.6}, 1e-15);
    EXPECT_TRUE(test::closed_outward(*outside));
}

TEST(ShapesSolidify, FlatSquareBecomesAClosedSlab) {
    for (double o : {-1.0, 0.0, 1.0}) {
        const auto m = solidify(unit_square_face(), 1, o, false, 1);
        ASSERT_TRUE(m) << m.error();
        EXPECT_EQ(m->positions.size(), 8u);
        // The rims appear without asking for an open top: the square has four boundary edges, and
        // each one needs a wall to close the slab.
        EXPECT_EQ(test::first_tags(*m), test::runs({{"outer", 1}, {"cavity", 1}, {"rim", 4}}));
        EXPECT_TRUE(test::closed_outward(*m));
    }
}

TEST(ShapesSolidify, Errors) {
    Mesh top_only = unit_square_face();
    // The size of the thickness is tested without its sign, so tiny values on either side of zero
    // count as zero.
    EXPECT_EQ(error_of(solidify(make_box(1, 1, 1, 1), 5e-10, -1, false, 1)),
              "solidify thickness must be non-zero");
    EXPECT_EQ(error_of(solidify(make_box(1, 1, 1, 1), -5e-10, -1, false, 1)),
              "solidify thickness must be non-zero");
    EXPECT_EQ(error_of(solidify(Mesh{}, 0.1, -1, false, 1)), "solidify: empty mesh");
    // The plate is not tagged top, but it faces up and is removed as the top, leaving nothing to
    // thicken.
    EXPECT_EQ(error_of(solidify(top_only, 0.1, -1, true, 1)), "solidify: no faces left after removing top");
    // The box is 0.1 high, and walls of 0.2 from above and below pass through one another.
    EXPECT_EQ(error_of(solidify(make_box(1, 1, 0.1, 1), 0.2, -1, false, 1)),
              fill_message("solidify thickness ({}) inverts offset faces / self-intersects; reduce thickness",
                           {"0.2"}));
}

TEST(ShapesSolidify, SelfIntersectionIsCheckedUpTo8000Faces) {
    // Two plates crossing each other: their slabs cut into one another.
    auto crossing = [](std::size_t n) {
        Mesh m = grid(n, {-1, -1, 0}, {2, 0, 0}, {0, 2, 0});
        // The plates cross along the x axis but share no vertices, so nothing in their
        // connectivity gives the crossing away; only a geometric test can find it.
        append_mesh(m, grid(n, {-1, 0, -1}, {2, 0, 0}, {0, 0, 2}));
        return m;
    };
    EXPECT_EQ(error_of(solidify(crossing(2), 0.1, 0, false, 1)),
              fill_message("solidify thickness ({}) produces a self-intersecting shell; reduce thickness",
                           {"0.1"}));
    // The same crossing is accepted once the shell has more than 8000 faces, because the check is
    // then skipped. A successful result of that size therefore says nothing about
    // self-intersection.
    const auto big = solidify(crossing(45), 0.1, 0, false, 1); // 2 · 2 · 2025 + rims > 8000
    ASSERT_TRUE(big) << big.error();
    EXPECT_GT(big->faces.size(), 8000u);
}

} // namespace
