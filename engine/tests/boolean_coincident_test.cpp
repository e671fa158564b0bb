// Booleans of operands whose surfaces coincide up to rounding (a symmetric part and its mirror
// image, copies placed at the same spot) and of operands that touch flush along faces: the first
// attempt gives the exact solid, so no perturbed retry moves a corner of the result.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "lang_fixtures.hpp"
#include "plexa-core/boolean/boolean.hpp"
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

} // namespace
} // namespace plexa
