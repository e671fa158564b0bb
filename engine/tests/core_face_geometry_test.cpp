#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "core_meshes.hpp"
#include "plexa-core/face_geometry.hpp"

using namespace plexa;

namespace {

Mesh polygon(std::vector<Vec3> pts, VertexIndices vi = {}) {
    Mesh m;
    m.positions = std::move(pts);
    if (vi.empty())
        for (std::size_t i = 0; i < m.positions.size(); ++i) vi.push_back(i);
    push_face(m, vi, 1);
    return m;
}

std::vector<Triangle> tris(const Mesh& m) {
    auto t = triangulate_face(m, 0);
    return {t.begin(), t.end()};
}

double triangle_area_sum(const Mesh& m, const std::vector<Triangle>& ts, Vec3 normal) {
    double sum = 0;
    for (const Triangle& t : ts) {
        const Vec3 c = cross(m.positions[t[1]] - m.positions[t[0]], m.positions[t[2]] - m.positions[t[0]]);
        EXPECT_GT(dot(c, normal), 0) << "triangle against the face's winding";
        sum += 0.5 * length(c);
    }
    return sum;
}

} // namespace

TEST(FaceGeometry, DegenerateFaces) {
    Mesh two = polygon({{0, 0, 0}, {1, 0, 0}});
    EXPECT_EQ(face_normal(two, 0), (Vec3{0, 0, 0}));
    EXPECT_EQ(face_area(two, 0), 0);
    EXPECT_TRUE(triangulate_face(two, 0).empty());
    EXPECT_TRUE(triangulate_face_corners(two, 0).empty());

    Mesh line = polygon({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}});
    EXPECT_EQ(face_normal(line, 0), (Vec3{0, 0, 0}));
    EXPECT_EQ(face_area(line, 0), 0);
    EXPECT_EQ(tris(line), (std::vector<Triangle>{{0, 1, 2}}));

    // Collinear pentagon: zero normal, no triangles at all; a collinear quad still splits.
    Mesh penta = polygon({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {4, 0, 0}});
    EXPECT_TRUE(triangulate_face(penta, 0).empty());
    Mesh quad = polygon({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}});
    EXPECT_EQ(triangulate_face(quad, 0).size(), 2u);
}

TEST(FaceGeometry, QuadSplitsOnShorterDiagonal) {
    Mesh square = polygon({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}});
    EXPECT_EQ(face_normal(square, 0), (Vec3{0, 0, 1}));
    EXPECT_EQ(face_area(square, 0), 1);
    EXPECT_EQ(tris(square), (std::vector<Triangle>{{0, 1, 2}, {0, 2, 3}}));  // tie: i0–i2

    // Diagonal 1–3 shorter.
    Mesh kite = polygon({{0, 0, 0}, {2, -0.5, 0}, {4, 0, 0}, {2, 0.5, 0}});
    EXPECT_EQ(tris(kite), (std::vector<Triangle>{{1, 2, 3}, {1, 3, 0}}));

    // A warped quad keeps the shorter diagonal: its triangles still turn the same way.
    Mesh warped = polygon({{0, 0, 0}, {2, -0.5, 0.3}, {4, 0, 0}, {2, 0.5, 0.3}});
    EXPECT_EQ(tris(warped), (std::vector<Triangle>{{1, 2, 3}, {1, 3, 0}}));
}

TEST(FaceGeometry, QuadSplitsThroughReflexOrStraightCorner) {
    // Where the shorter diagonal would give a triangle against the face (a dart) or a flat one
    // (a straight corner), the other diagonal is taken; both triangles then cover the quad.
    const struct {
        const char* name;
        std::vector<Vec3> corners;
        std::vector<Triangle> expected;
    } cases[] = {
        {"arrow head, reflex at 2", {{0, 0, 0}, {4, -1, 0}, {3, 0, 0}, {4, 1, 0}}, {{0, 1, 2}, {0, 2, 3}}},
        {"arrow head, reflex at 1", {{4, -1, 0}, {3, 0, 0}, {4, 1, 0}, {0, 0, 0}}, {{1, 2, 3}, {1, 3, 0}}},
        {"straight corner at 1", {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {1, 3, 0}}, {{1, 2, 3}, {1, 3, 0}}},
        {"straight corner at 0", {{0, 0, 0}, {1, 0, 0}, {0.5, 3, 0}, {-1, 0, 0}}, {{0, 1, 2}, {0, 2, 3}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Mesh m = polygon(c.corners);
        EXPECT_EQ(tris(m), c.expected);
        for (const Triangle& t : c.expected) {
            const Vec3 n = cross(m.positions[t[1]] - m.positions[t[0]], m.positions[t[2]] - m.positions[t[0]]);
            EXPECT_GT(n[2], 1e-6);
        }
        EXPECT_NEAR(triangle_area_sum(m, tris(m), {0, 0, 1}), face_area(m, 0), 1e-12);
    }
    // A bow tie has no sound split either way and keeps the shorter diagonal.
    const Mesh bow = polygon({{0, 0, 0}, {2, 1, 0}, {2, 0, 0}, {0, 1, 0}});
    EXPECT_EQ(tris(bow).size(), 2u);
}

TEST(FaceGeometry, EarClippingCoversLShapeInAnyOrientation) {
    const std::vector<Vec3> l = {{0, 0, 0}, {2, 0, 0}, {2, 1, 0}, {1, 1, 0}, {1, 2, 0}, {0, 2, 0}};
    struct Turn {
        double rx, ry, rz;
    };
    for (const Turn& t : {Turn{0, 0, 0}, Turn{90, 0, 0}, Turn{0, 90, 0}, Turn{37, -120, 15}, Turn{180, 0, 0}}) {
        std::vector<Vec3> pts = l;
        rotate_points_euler(pts, t.rx, t.ry, t.rz);
        Mesh m = polygon(pts);
        const Vec3 n = face_normal(m, 0);
        const auto ts = tris(m);
        EXPECT_EQ(ts.size(), 4u);
        EXPECT_NEAR(face_area(m, 0), 3.0, 1e-12);
        EXPECT_NEAR(triangle_area_sum(m, ts, n), 3.0, 1e-12) << t.rx << " " << t.ry;
    }
}

// Points along a straight edge that rounding has nudged off the line by a few 1e-7, on the convex
// side, each in turn: ears at them are slivers that the written floats flatten to nothing, and
// other ears are there to take instead.
TEST(FaceGeometry, EarClippingAvoidsSliversAtNearlyStraightCorners) {
    for (std::size_t nudged = 6; nudged < 9; ++nudged)
        for (double off : {3e-7, 4e-6}) {
            std::vector<Vec3> pts = {{0, 0, 0}, {6, 0, 0}, {6, 2, 0}, {2, 2, 0}, {2, 6, 0},
                                     {0, 6, 0}, {0, 4.5, 0}, {0, 3, 0}, {0, 1.5, 0}};
            pts[nudged][0] = -off;
            const Mesh m = polygon(pts);
            const auto ts = tris(m);
            ASSERT_EQ(ts.size(), 7u);
            EXPECT_NEAR(triangle_area_sum(m, ts, {0, 0, 1}), 20.0, 1e-5);
            for (const Triangle& t : ts) {
                const Vec3 &a = m.positions[t[0]], &b = m.positions[t[1]], &c = m.positions[t[2]];
                const double longest = std::fmax(length(b - a), std::fmax(length(c - b), length(a - c)));
                EXPECT_GT(length(cross(b - a, c - a)) / longest, 1e-4)
                    << "sliver at corner " << nudged << ", " << off << " off the line: " << t[0] << " " << t[1] << " " << t[2];
            }
        }
}

TEST(FaceGeometry, SlitPolygonWithRepeatedVertex) {
    // A square with a slit to an inner point: the path runs 0 1 2 3 0 4 back... vertex 0 twice.
    Mesh m = polygon({{0, 0, 0}, {4, 0, 0}, {4, 4, 0}, {0, 4, 0}, {2, 2, 0}}, {0, 1, 2, 3, 0, 4});
    const auto ts = tris(m);
    EXPECT_EQ(ts.size(), 4u);
    EXPECT_NEAR(triangle_area_sum(m, ts, {0, 0, 1}), 16.0, 1e-12);
    // Corner triples refer to the first corner of the repeated vertex.
    for (const Triangle& t : triangulate_face_corners(m, 0))
        for (std::size_t c : t) EXPECT_NE(c, 4u);
}

TEST(FaceGeometry, NewellNormalAndDihedral) {
    Mesh cube = test::unit_cube();
    EXPECT_EQ(face_normal(cube, 1), (Vec3{0, 0, 1}));
    EXPECT_EQ(face_normal(cube, 4), (Vec3{-1, 0, 0}));
    EXPECT_DOUBLE_EQ(dihedral_angle(cube, 0, 2), std::numbers::pi / 2);
    EXPECT_DOUBLE_EQ(dihedral_angle(cube, 0, 1), std::numbers::pi);
    EXPECT_EQ(dihedral_angle(cube, 3, 3), 0);
    Mesh flat = polygon({{0, 0, 0}, {1, 0, 0}});
    append_mesh(flat, cube);
    EXPECT_DOUBLE_EQ(dihedral_angle(flat, 0, 1), std::numbers::pi / 2);  // zero normal
}
