// Booleans of operands whose surfaces coincide up to rounding (a symmetric part and its mirror
// image, copies placed at the same spot) and of operands that touch flush along faces, along an
// edge or at a vertex: the first attempt gives the exact solid, so no perturbed retry moves a
// corner of the result. The snaps that make nearly coincident vertices, edges and faces coincide.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "core_meshes.hpp"
#include "lang_fixtures.hpp"
#include "plexa-core/boolean/boolean.hpp"
#include "plexa-core/boolean/bvh.hpp"
#include "plexa-core/boolean/snap.hpp"
#include "plexa-core/boolean/split_pass.hpp"
#include "plexa-core/mesh_stats.hpp"
#include "plexa-core/volume.hpp"
#include "plexa-lang/compact_dialect.hpp"

namespace plexa {
namespace {

bool closed(const Mesh& m) {
    const MeshStats s = mesh_stats(m);
    return !m.faces.empty() && count_edge_defects(m.faces) == 0 && s.watertight && s.consistent_winding &&
           s.non_manifold_edges == 0;
}

Scene run_script(const std::string& script) {
    Scene scene;
    const std::string ran = test::run_on(scene, script);
    EXPECT_EQ(ran, "") << script;
    return scene;
}

// A part united with its own mirror image is the part.
TEST(BooleanCoincident, MirrorOfASymmetricPartIsThePart) {
    const std::vector<std::string> parts = {
        "box(2, 2, 2) | subsurf(2)",
        "cyl(10, 20, segs=48) | subsurf(2)",
        "sphere(1, segs=32) | subsurf(1)",
    };
    for (const std::string& part : parts)
        for (const char* axis : {"x", "y", "z"}) {
            const std::string script = "p = " + part + "\nc = p | mirror(\"" + axis + "\")\n";
            Scene scene = run_script(script);
            if (!scene.parts.count("c")) continue;
            const Mesh& p = *scene.parts.at("p");
            const Mesh& c = *scene.parts.at("c");
            EXPECT_TRUE(closed(c)) << script;
            EXPECT_NEAR(mesh_signed_volume(c), mesh_signed_volume(p), 1e-9 * mesh_signed_volume(p)) << script;
        }
    Scene scene;
    const auto ran = run_compact(scene, "cyl c 10 20 48\nsubdiv c 2\nmir c x\n");
    EXPECT_TRUE(ran.has_value()) << ran.error();
    EXPECT_TRUE(closed(*scene.parts.at("c")));
}

// A and a copy of A moved far below the boolean tolerance: union and intersection are A, the
// difference removes everything; all in the first attempt.
TEST(BooleanCoincident, CopiesAtTheSameSpotInOneAttempt) {
    struct Pair {
        std::string part, copy;
    };
    const std::vector<Pair> pairs = {
        {"sphere(1, segs=32) | subsurf(1)", "a | move(1e-9, 0, 0)"},
        {"box(2, 2, 2) | subsurf(2)", "a | mirror(\"x\", union=false)"},
        {"cyl(10, 20, segs=48) | subsurf(2)", "a | mirror(\"y\", union=false)"},
        {"cyl(1, 2, segs=12)", "a | rot(0, 0, 30)"},
    };
    for (const Pair& pair : pairs) {
        const std::string script = "a = " + pair.part + "\nb = " + pair.copy + "\n";
        Scene scene = run_script(script);
        const Mesh& a = *scene.parts.at("a");
        const Mesh& b = *scene.parts.at("b");
        const double va = mesh_signed_volume(a);
        for (BooleanOp op : {BooleanOp::Union, BooleanOp::Intersection}) {
            const auto r = boolean_mesh_measured(a, b, op, std::nullopt, 1);
            ASSERT_TRUE(r.has_value()) << script << r.error();
            EXPECT_EQ(r->attempts, 1u) << script << "op " << int(op);
            EXPECT_TRUE(closed(r->mesh)) << script << "op " << int(op);
            EXPECT_NEAR(mesh_signed_volume(r->mesh), va, 1e-9 * va) << script << "op " << int(op);
        }
        const auto d = boolean_mesh_measured(a, b, BooleanOp::Difference, std::nullopt, 1);
        ASSERT_TRUE(d.has_value()) << script << d.error();
        EXPECT_EQ(d->attempts, 1u) << script;
        EXPECT_TRUE(d->mesh.faces.empty()) << script;
    }
    // Through the pipe the empty difference is the clear empty-result error, the union the part.
    Scene scene;
    const std::string cut =
        test::run_on(scene, "a = sphere(1, segs=32) | subsurf(1)\nc = a | cut(a | move(1e-9, 0, 0))\n");
    EXPECT_NE(cut.find("empty result: no geometry is left"), std::string::npos) << cut;
    EXPECT_EQ(test::run_on(scene, "b = a | add(a | move(1e-9, 0, 0))\n"), "");
}

// An L bracket whose gusset sits flush with the base and the wall in the inner corner: the union
// is exact and the gusset's corners stay where the script put them.
TEST(BooleanCoincident, FlushGussetIsUnitedInTheFirstAttempt) {
    const std::string parts =
        "base = box(60, 40, 5) | align_z0(0)\n"
        "wall = box(5, 40, 50) | align_z0(0) | move(-27.5, 0, 0)\n"
        "g = extrude2d([(0, 0), (25, 0), (0, 25)], -2.5, 2.5) | rot(90, 0, 0) | move(-25, 0, 5)\n"
        "holes = cyl(3.2, 20, segs=24, at=[(0, -12, 0), (0, 12, 0), (20, -12, 0), (20, 12, 0)])\n"
        "a = base | add(wall) | cut(holes)\n";
    Scene scene = run_script(parts);
    const Mesh& a = *scene.parts.at("a");
    const Mesh& g = *scene.parts.at("g");
    const auto r = boolean_mesh_measured(a, g, BooleanOp::Union, std::nullopt, 1);
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(r->attempts, 1u);
    ASSERT_TRUE(closed(r->mesh));
    const double hole = 0.5 * 24 * 3.2 * 3.2 * std::sin(2 * 3.14159265358979323846 / 24) * 5;
    const double exact = 60.0 * 40 * 5 + 5.0 * 40 * 45 + 0.5 * 25 * 25 * 5 - 4 * hole;
    EXPECT_NEAR(mesh_signed_volume(r->mesh), exact, 1e-9 * exact);
    for (const Vec3 corner : {Vec3{0, -2.5, 5}, Vec3{0, 2.5, 5}, Vec3{-25, -2.5, 30}, Vec3{-25, 2.5, 30}}) {
        bool found = false;
        for (const Vec3& p : r->mesh.positions) found = found || length(p - corner) < 1e-9;
        EXPECT_TRUE(found) << corner[0] << " " << corner[1] << " " << corner[2];
    }
    // The same bracket built by the script, in either order.
    EXPECT_EQ(test::run_on(scene, "c1 = a | add(g)\nc2 = g | add(wall) | add(base) | cut(holes)\n"), "");
    for (const char* name : {"c1", "c2"})
        EXPECT_NEAR(mesh_signed_volume(*scene.parts.at(name)), exact, 1e-9 * exact) << name;
}

// Solids that touch only along an edge or at a vertex (exactly, or snapped together from 1e-8
// apart) unite into two shells, each closed with its own copies of the shared vertices, in the
// first attempt.
TEST(BooleanCoincident, SolidsTouchingAlongAnEdgeOrAtAVertexUniteAsTwoShells) {
    for (const char* b : {"box(1, 1, 1) | move(1, 1, 0)", "box(1, 1, 1) | move(1, 1, 1)",
                          "box(1, 1, 1) | move(1.00000001, 1, 0)"}) {
        const std::string script = std::string("a = box(1, 1, 1)\nb = ") + b + "\n";
        Scene scene = run_script(script);
        const auto r = boolean_mesh_measured(*scene.parts.at("a"), *scene.parts.at("b"), BooleanOp::Union,
                                             std::nullopt, 1);
        ASSERT_TRUE(r.has_value()) << r.error();
        EXPECT_EQ(r->attempts, 1u) << script;
        EXPECT_TRUE(closed(r->mesh)) << script;
        EXPECT_EQ(mesh_stats(r->mesh).components, 2u) << script;
        EXPECT_NEAR(mesh_signed_volume(r->mesh), 2.0, 1e-6) << script;
    }
}

// A vertex beside an edge of the other operand by up to 2e-7 moves onto the edge, else one over
// a face within 1e-7 of its plane onto the plane; one on them, farther, or by an edge's end (the
// vertex snap's) stays.
TEST(BooleanCoincident, VerticesBesideAnEdgeOrAFaceMoveOntoIt) {
    const std::vector<SoupTriangle> part = {*make_soup_triangle({0, 0, 0}, {1, 0, 0}, {0, 1, 0})};
    const TriangleBvh tree = build_triangle_bvh(part);
    struct Case {
        Vec3 vertex, to;
    } cases[] = {
        {{0.5, 1.5e-7, 0}, {0.5, 0, 0}},          // beside the edge along x
        {{0.5, -1.5e-7, 1e-7}, {0.5, 0, 0}},      // below it and off the plane
        {{0.3, 0.3, 5e-8}, {0.3, 0.3, 0}},        // over the face
        {{0.5, 3e-7, 0}, {0.5, 3e-7, 0}},         // in the plane already, away from the edge
        {{0.3, 0.3, 2e-7}, {0.3, 0.3, 2e-7}},     // too far above the face
        {{0.5, 0, 0}, {0.5, 0, 0}},               // on the edge
        {{1e-7, 1.5e-7, 5e-8}, {1e-7, 1.5e-7, 0}}, // by a corner: onto the face, not an edge
        {{1.2, 1.5e-7, 5e-8}, {1.2, 1.5e-7, 5e-8}}, // beyond the triangle
    };
    const std::vector<std::array<std::uint32_t, 3>> tris = {{0, 0, 0}};
    const std::vector<std::uint32_t> near = {0};
    for (const Case& c : cases) {
        const std::vector<Vec3> positions = {c.vertex};
        std::vector<Vec3> out;
        const bool moved = snap_to_surface(part, tree, tris, near, positions, EDGE_SNAP_DISTANCE, PLANE_EPS, out);
        EXPECT_EQ(moved, c.to != c.vertex) << c.vertex[0] << ", " << c.vertex[1] << ", " << c.vertex[2];
        if (moved) {
            EXPECT_NEAR(out[0][0], c.to[0], 1e-15);
            EXPECT_NEAR(out[0][1], c.to[1], 1e-15);
            EXPECT_NEAR(out[0][2], c.to[2], 1e-15);
        }
    }
}

// Tool vertices within the weld distance of part vertices take their positions only as whole
// regions (the vertices near part vertices joined by the tool's edges): a copy moved or turned by
// next to nothing, or the face of a cube resting on another, snaps; a copy scaled or turned by
// more, whose nearer vertices alone lie within reach, keeps its shape.
TEST(BooleanCoincident, ToolVerticesSnapOnlyAsWholeRegions) {
    const Mesh part = test::unit_cube();
    auto moved = [](const Vec3& d) {
        return [d](const Vec3& p) { return p + d; };
    };
    auto turned = [](double rad) {
        // About z through the corner at the origin.
        return [rad](const Vec3& p) {
            return Vec3{p[0] * std::cos(rad) - p[1] * std::sin(rad), p[0] * std::sin(rad) + p[1] * std::cos(rad), p[2]};
        };
    };
    auto scaled = [](double s, const Vec3& c) {
        return [s, c](const Vec3& p) { return c + (p - c) * s; };
    };
    constexpr int same = -2, stays = -1;
    struct Case {
        const char* name;
        double size; // of the tool cube, placed by `place`
        std::function<Vec3(const Vec3&)> place;
        // The part vertex each tool vertex ends on (`same`: the one of its own index), or `stays`.
        std::array<int, 8> onto;
    } cases[] = {
        {"moved by 6e-7", 1, moved({5e-7, -3e-7, 2e-7}), {same, same, same, same, same, same, same, same}},
        {"turned, farthest corner 1.4e-6", 1, turned(1e-6), {same, same, same, same, same, same, same, same}},
        {"turned, farthest corner 1.7e-6", 1, turned(1.2e-6), {stays, stays, stays, stays, stays, stays, stays, stays}},
        {"scaled by 1 + 4e-6 about a point beside a corner", 1, scaled(1 + 4e-6, {-0.1, 0, 0}),
         {stays, stays, stays, stays, stays, stays, stays, stays}},
        {"scaled by 1 - 1e-5 about a point inside by a corner", 1, scaled(1 - 1e-5, {0.02, 0.03, 0.01}),
         {stays, stays, stays, stays, stays, stays, stays, stays}},
        {"stacked 5e-7 above", 1, moved({0, 0, 1 + 5e-7}), {4, 5, 6, 7, stays, stays, stays, stays}},
        {"a half cube on top, one corner 5e-7 from the part's", 0.5, moved({4e-7, 0, 1 + 3e-7}),
         {4, stays, stays, stays, stays, stays, stays, stays}},
    };
    for (const Case& c : cases) {
        Mesh tool = test::unit_cube(c.size);
        for (Vec3& p : tool.positions) p = c.place(p);
        std::vector<Vec3> out;
        if (!snap_to_part(part.positions, tool.positions, tool.faces, SNAP_DISTANCE, out)) out = tool.positions;
        for (std::size_t v = 0; v < 8; ++v) {
            const int to = c.onto[v] == same ? static_cast<int>(v) : c.onto[v];
            EXPECT_EQ(out[v], to == stays ? tool.positions[v] : part.positions[static_cast<std::size_t>(to)])
                << c.name << ", vertex " << v;
        }
    }
}

} // namespace
} // namespace plexa
