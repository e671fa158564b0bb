// Two-operand booleans through their one entry: results, shortcuts, conditioning, error texts.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>

#include "boolean_meshes.hpp"
#include "lang_fixtures.hpp"
#include "plexa-core/boolean/boolean.hpp"
#include "plexa-core/boolean/pass_driver.hpp"
#include "plexa-core/mesh_stats.hpp"
#include "plexa-core/spatial/bounding_box.hpp"
#include "plexa-core/volume.hpp"

namespace plexa {
namespace {

using test::box;

bool any_face_tagged(const Mesh& m, std::string_view tag) {
    for (const Face& f : m.faces)
        if (face_has_tag(f, tag)) return true;
    return false;
}

// Volume of the cube [-1,1]³ ∩ sphere(r): the sphere less its six disjoint caps.
double cube_sphere_volume(double r) {
    const double h = r - 1.0;
    return 4.0 / 3.0 * std::numbers::pi * r * r * r - 6.0 * std::numbers::pi * h * h * (3 * r - h) / 3.0;
}

struct TableCase {
    const char* name;
    Mesh a, b;
    BooleanOp op;
    double volume;
    double tolerance;  // relative
    bool tool_faces;   // faces of the tool survive (and carry the tool tag)
    std::uint64_t components;
};

std::vector<TableCase> table() {
    const Mesh cube = test::unit_cube();
    const double n = 32, r = 0.3;
    const double hole = 0.5 * n * r * r * std::sin(2 * std::numbers::pi / n);
    return {
        {"cube union offset cube", cube, box({0.5, 0.5, 0.5}, {1.5, 1.5, 1.5}), BooleanOp::Union, 1.875, 1e-12, true, 1},
        {"cube minus cylinder", cube, test::cylinder(r, -0.5, 1.5, 32, 0.5, 0.5), BooleanOp::Difference, 1 - hole, 1e-9,
         true, 1},
        {"cube intersect sphere", box({-1, -1, -1}, {1, 1, 1}), test::sphere(1.2, 48, 24), BooleanOp::Intersection,
         cube_sphere_volume(1.2), 0.01, true, 1},
        {"plate 0.01 minus cube", box({0, 0, 0}, {2, 2, 0.01}), box({0.5, 0.5, -0.5}, {1.5, 1.5, 0.5}),
         BooleanOp::Difference, 0.03, 1e-9, true, 1},
        {"identical union", cube, cube, BooleanOp::Union, 1, 1e-12, false, 1},
        {"identical intersection", cube, cube, BooleanOp::Intersection, 1, 1e-12, false, 1},
        {"touching union", cube, box({1, 0, 0}, {2, 1, 1}), BooleanOp::Union, 2, 1e-12, true, 1},
        {"touching difference", cube, box({1, 0, 0}, {2, 1, 1}), BooleanOp::Difference, 1, 1e-12, false, 1},
        {"nested difference", box({0, 0, 0}, {3, 3, 3}), box({1, 1, 1}, {2, 2, 2}), BooleanOp::Difference, 26, 1e-12,
         true, 2},
        {"nested union", box({0, 0, 0}, {3, 3, 3}), box({1, 1, 1}, {2, 2, 2}), BooleanOp::Union, 27, 1e-12, false, 1},
        {"nested intersection", box({0, 0, 0}, {3, 3, 3}), box({1, 1, 1}, {2, 2, 2}), BooleanOp::Intersection, 1,
         1e-12, true, 1},
    };
}

TEST(Boolean, TableAsGivenTranslatedAndScaled) {
    for (const TableCase& c : table()) {
        for (int variant = 0; variant < 3; ++variant) {
            SCOPED_TRACE(testing::Message() << c.name << " variant " << variant);
            Mesh a = c.a, b = c.b;
            double volume_factor = 1;
            if (variant == 1) {
                for (Vec3& p : a.positions) p = p + Vec3{2000, 0, 0};
                for (Vec3& p : b.positions) p = p + Vec3{2000, 0, 0};
            } else if (variant == 2) {
                scale_mesh(a, {100, 100, 100});
                scale_mesh(b, {100, 100, 100});
                volume_factor = 1e6;
            }
            const auto r = boolean_mesh(a, b, c.op, "tool", 7);
            ASSERT_TRUE(r.has_value()) << r.error();
            EXPECT_EQ(count_edge_defects(r->faces), 0u);
            const MeshStats s = mesh_stats(*r);
            EXPECT_TRUE(s.watertight && s.consistent_winding);
            EXPECT_EQ(s.components, c.components);
            EXPECT_NEAR(mesh_signed_volume(*r) / volume_factor, c.volume, c.tolerance * c.volume);
            EXPECT_EQ(any_face_tagged(*r, "bool:tool"), c.tool_faces);
            for (const Face& f : r->faces) EXPECT_EQ(f.source_id, 7);
            // The result is mapped back to where the operands were.
            const BoundingBox out = bounding_box(r->positions);
            BoundingBox in = bounding_box(a.positions);
            in.include(bounding_box(b.positions).min);
            in.include(bounding_box(b.positions).max);
            const double slack = 1e-6 * in.largest_extent();
            for (int k = 0; k < 3; ++k) {
                EXPECT_GE(out.min[k], in.min[k] - slack);
                EXPECT_LE(out.max[k], in.max[k] + slack);
            }
        }
    }
}

TEST(Boolean, IdenticalDifferenceIsEmptyWithoutError) {
    const auto r = boolean_mesh(test::unit_cube(), test::unit_cube(), BooleanOp::Difference, std::nullopt, 1);
    ASSERT_TRUE(r.has_value());
    EXPECT_TRUE(r->faces.empty());
}

TEST(Boolean, ResultsAgreeWithEachOther) {
    // |A ∪ B| + |A ∩ B| = |A| + |B| and |A − B| = |A| − |A ∩ B| on rotated, offset primitives,
    // up to what the 1e-6 weld may move.
    Mesh a = test::sphere(0.6, 32, 16);
    Mesh b = test::cylinder(0.35, -0.7, 0.7, 24);
    rotate_points_euler(b.positions, 31, 17, 5);
    for (Vec3& p : b.positions) p = p + Vec3{0.21, -0.13, 0.07};
    const auto u = boolean_mesh(a, b, BooleanOp::Union, std::nullopt, 1);
    const auto i = boolean_mesh(a, b, BooleanOp::Intersection, std::nullopt, 1);
    const auto d = boolean_mesh(a, b, BooleanOp::Difference, std::nullopt, 1);
    ASSERT_TRUE(u && i && d);
    const double va = mesh_signed_volume(a), vb = mesh_signed_volume(b);
    EXPECT_NEAR(mesh_signed_volume(*u) + mesh_signed_volume(*i), va + vb, 2e-6);
    EXPECT_NEAR(mesh_signed_volume(*d), va - mesh_signed_volume(*i), 2e-6);
    for (const Mesh* m : {&*u, &*i, &*d}) EXPECT_EQ(count_edge_defects(m->faces), 0u);
}

TEST(Boolean, ShortcutsKeepTheOperandsFaces) {
    Mesh tool = test::unit_cube();
    for (Face& f : tool.faces) f.source_id = 3;
    // Empty part: the union is a copy of the tool without the tool tag.
    const auto u = boolean_mesh(Mesh{}, tool, BooleanOp::Union, "t", 9);
    ASSERT_TRUE(u);
    ASSERT_EQ(u->faces.size(), 6u);
    EXPECT_EQ(u->faces[0].tags, (FaceTags{"bottom"}));
    EXPECT_EQ(u->faces[5].face_id, tool.faces[5].face_id);
    EXPECT_EQ(u->faces[0].source_id, 3);
    EXPECT_TRUE(boolean_mesh(Mesh{}, tool, BooleanOp::Intersection, "t", 9)->faces.empty());

    // Boxes 2e-6·L apart still overlap (slack 1e-5·L) and go through the passes; 1e-3·L apart
    // they are separate.
    const double L = 2.0;
    const auto near = boolean_mesh(tool, box({1 + 2e-6 * L, 0, 0}, {2, 1, 1}), BooleanOp::Union, "t", 9);
    ASSERT_TRUE(near);
    EXPECT_EQ(near->faces[0].source_id, 9);
    const Mesh far_tool = box({1 + 1e-3 * L, 0, 0}, {2, 1, 1});
    const auto fu = boolean_mesh(tool, far_tool, BooleanOp::Union, "t", 9);
    ASSERT_TRUE(fu);
    EXPECT_EQ(fu->faces.size(), 12u);
    EXPECT_EQ(fu->positions.size(), 16u);
    EXPECT_FALSE(any_face_tagged(*fu, "bool:t"));
    EXPECT_EQ(fu->faces[11].face_id, 12u);
    const auto fd = boolean_mesh(tool, far_tool, BooleanOp::Difference, "t", 9);
    EXPECT_EQ(fd->faces.size(), 6u);
    EXPECT_EQ(fd->faces[0].source_id, 3);
    EXPECT_TRUE(boolean_mesh(tool, far_tool, BooleanOp::Intersection, "t", 9)->faces.empty());
}

TEST(Boolean, OverlappingBoxesOfSolidsThatDoNotMeet) {
    // The boxes overlap, the spheres do not: every attempt is empty, and no tool sample lies inside
    // the part, so the intersection is empty without an error; the union keeps both shells.
    const Mesh a = test::sphere(1, 24, 12);
    const Mesh b = test::sphere(1, 24, 12, {1.6, 1.6, 0});
    const auto i = boolean_mesh(a, b, BooleanOp::Intersection, std::nullopt, 1);
    ASSERT_TRUE(i.has_value()) << i.error();
    EXPECT_TRUE(i->faces.empty());
    const auto u = boolean_mesh(a, b, BooleanOp::Union, std::nullopt, 1);
    ASSERT_TRUE(u.has_value());
    EXPECT_EQ(mesh_stats(*u).components, 2u);
    EXPECT_NEAR(mesh_signed_volume(*u), 2 * mesh_signed_volume(a), 1e-9);
}

TEST(Boolean, ToolMaterialsAreMergedAfterTheDefault) {
    Mesh part = test::unit_cube();
    Mesh tool = box({0.5, 0.5, 0.5}, {1.5, 1.5, 1.5});
    const Material red{"red", {1, 0, 0, 1}, 0.1f, 0.5f};
    tool.materials = {red, red};
    tool.faces[1].material_index = 1;
    const auto r = boolean_mesh(part, tool, BooleanOp::Union, "t", 1);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->materials.size(), 2u);
    EXPECT_EQ(r->materials[0], default_material());
    EXPECT_EQ(r->materials[1], red);
    for (const Face& f : r->faces) EXPECT_EQ(f.material_index, face_has_tag(f, "bool:t") ? 1 : 0);
}

TEST(Boolean, ErrorTextsForBooleansBeyondTheTolerance) {
    // Operands whose triangles are too small to count: the boolean changes nothing or leaves
    // nothing although the operands overlap.
    const Mesh part = test::unit_cube();
    const Mesh speck = box({0.5, 0.5, 0.5}, {0.5 + 1e-13, 0.5 + 1e-13, 0.5 + 1e-13});
    const Mesh outside_speck = box({1 + 5e-7, 0.5, 0.5}, {1 + 5e-7 + 1e-13, 0.5 + 1e-13, 0.5 + 1e-13});
    const Mesh straddling_speck = box({1 - 5e-14, 0.5, 0.5}, {1 + 5e-14, 0.5 + 1e-13, 0.5 + 1e-13});
    struct Case {
        const char* name;
        const Mesh& a;
        const Mesh& b;
        BooleanOp op;
        const char* text;
    } cases[] = {
        {"cut inside", part, speck, BooleanOp::Difference,
         "cut: removed no material although the cutter penetrates the part (part/tool size ratio 1.0e13 is beyond "
         "what the boolean tolerance resolves; rescale or split the operation)"},
        {"add outside", part, outside_speck, BooleanOp::Union,
         "add: added nothing although the tool extends outside the part (part/tool size ratio 1.0e13 is beyond what "
         "the boolean tolerance resolves; rescale or split the operation)"},
        {"intersect inside", part, speck, BooleanOp::Intersection,
         "intersect: returned nothing although the operands overlap (size ratio 1.0e13 is beyond what the boolean "
         "tolerance resolves; rescale or split the operation)"},
        {"whole part", straddling_speck, part, BooleanOp::Difference,
         "cut: removed the whole part although it extends outside the cutter (boolean failed; rescale or split the "
         "operation)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = boolean_mesh(c.a, c.b, c.op, std::nullopt, 1);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error(), c.text);
    }
    // An operand that names a missing vertex is refused rather than read out of bounds.
    Mesh broken = test::unit_cube();
    broken.faces[0].vertex_indices[0] = 99;
    EXPECT_FALSE(boolean_mesh(broken, part, BooleanOp::Union, std::nullopt, 1).has_value());
}

// A retried result larger than the operation can give (its perturbed tool grew it), or one with
// faces of the perturbed tool (off both operands), is an error that says the boolean failed.
TEST(Boolean, RetriedResultsLargerThanTheOperandsAreErrors) {
    BooleanOptions retried;
    retried.force_retries = true;
    const Mesh part = box({-1, -1, -1}, {1, 1, 1});
    const Mesh inner = box({-0.5, -0.5, -0.5}, {0.5, 0.5, 0.5});
    const Mesh neighbour = box({1, -1, -1}, {3, 1, 1});
    const Mesh corner = box({0.5, 0.5, 0.5}, {1.5, 1.5, 1.5});
    struct Case {
        const char* name;
        const Mesh& a;
        const Mesh& b;
        BooleanOp op;
        const char* error;
    } cases[] = {
        {"intersection with a tool inside the part", part, inner, BooleanOp::Intersection,
         "intersect: result larger than an operand (boolean failed; rescale or split the operation)"},
        {"union with a flush neighbour", part, neighbour, BooleanOp::Union,
         "add: result larger than both operands together (boolean failed; rescale or split the operation)"},
        {"difference through a corner", part, corner, BooleanOp::Difference,
         "cut: result has faces off both operands (boolean failed; rescale or split the operation)"},
        {"union through a corner", part, corner, BooleanOp::Union,
         "add: result has faces off both operands (boolean failed; rescale or split the operation)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto first = boolean_mesh_measured(c.a, c.b, c.op, std::nullopt, 1);
        ASSERT_TRUE(first.has_value()) << first.error();
        EXPECT_EQ(first->attempts, 1u);
        const auto r = boolean_mesh_measured(c.a, c.b, c.op, std::nullopt, 1, retried);
        EXPECT_FALSE(r.has_value());
        if (!r) {
            EXPECT_EQ(r.error(), c.error);
        }
    }

    // Close geometry whose first attempt gives up: the retried result is never larger than the
    // part (a tilted cutter hinged on the top) or than both operands (two 64-gons 1e-5 apart).
    struct Script {
        const char* text;
        double bound;
        const char* error;
    } scripts[] = {
        {"a = box(1, 1, 1) | cut(box(0.5, 0.5, 0.5, rot=(0.05, 0, 0), at=(0, 0, 0.75)))\n", 1.0,
         "cut: result larger than the part (boolean failed; rescale or split the operation)"},
        {"a = cyl(0.25, 1, segs=64) | add(cyl(0.25, 1, segs=64, at=(0.49999, 0, 0)))\n",
         2 * 0.5 * 64 * 0.25 * 0.25 * std::sin(2 * std::numbers::pi / 64),
         "add: result larger than both operands together (boolean failed; rescale or split the operation)"},
    };
    for (const Script& s : scripts) {
        SCOPED_TRACE(s.text);
        Scene scene;
        const std::string ran = test::run_on(scene, s.text);
        if (ran.empty())
            EXPECT_LE(mesh_signed_volume(*scene.parts.at("a")), s.bound * (1 + 1e-9));
        else
            EXPECT_NE(ran.find(s.error), std::string::npos) << ran;
    }
}

TEST(Boolean, EdgeDefectCounts) {
    Mesh cube = test::unit_cube();
    EXPECT_EQ(count_edge_defects(cube.faces), 0u);
    EXPECT_EQ(count_edge_defects({}), 1u);
    Mesh flipped = cube;
    flip_face(flipped.faces[2]);
    EXPECT_EQ(count_edge_defects(flipped.faces), 4u);
    Mesh open = cube;
    open.faces.pop_back();
    EXPECT_EQ(count_edge_defects(open.faces), 4u);
}

TEST(Boolean, FoldEdgeCounts) {
    // A closed box: creases are not folds.
    Mesh box = test::sphere(1, 8, 4);
    EXPECT_EQ(count_fold_edges(box), 0u);
    // A tetrahedron squashed flat: every face lies in one plane, and each edge joins a face
    // wound one way to one wound the other, on the same side of the edge.
    Mesh flat;
    flat.positions = {{0, 0, 0}, {2, 0, 0}, {0, 2, 0}, {0.5, 0.5, 0}};
    for (VertexIndices vi : {VertexIndices{0, 2, 1}, VertexIndices{0, 1, 3}, VertexIndices{1, 2, 3}, VertexIndices{2, 0, 3}}) {
        Face f;
        f.vertex_indices = vi;
        flat.faces.push_back(f);
    }
    EXPECT_EQ(count_edge_defects(flat.faces), 0u);
    EXPECT_EQ(count_fold_edges(flat), 3u);
    // Lifting the fourth corner makes it a solid again; a wedge as thin as a tool tilted by 1e-6
    // rad is one too, its knife edges are no folds.
    flat.positions[3][2] = 1;
    EXPECT_EQ(count_fold_edges(flat), 0u);
    flat.positions[3][2] = 1e-6;
    EXPECT_EQ(count_fold_edges(flat), 0u);
}

TEST(Boolean, ClosestPointOnTriangle) {
    const Vec3 a{0, 0, 0}, b{2, 0, 0}, c{0, 2, 0};
    EXPECT_EQ(closest_point_on_triangle({0.5, 0.5, 3}, a, b, c), (Vec3{0.5, 0.5, 0}));
    EXPECT_EQ(closest_point_on_triangle({5, -1, 1}, a, b, c), b);
    EXPECT_EQ(closest_point_on_triangle({-1, -1, 0}, a, b, c), a);
    EXPECT_EQ(closest_point_on_triangle({1, -3, 0}, a, b, c), (Vec3{1, 0, 0}));
    const Vec3 hyp = closest_point_on_triangle({2, 2, 0}, a, b, c);
    EXPECT_NEAR(hyp[0], 1, 1e-15);
    EXPECT_NEAR(hyp[1], 1, 1e-15);
}

TEST(Boolean, WorkerThreadPassGivesTheSameResult) {
    const Mesh a = test::sphere(1.0, 48, 24);
    Mesh b = test::sphere(1.0, 48, 24);
    for (Vec3& p : b.positions) p = p + Vec3{0.5, 0.1, 0.05};
    const Mesh threaded = run_boolean_passes(a, b, BooleanOp::Difference, "t", 1, 0);
    const Mesh sequential = run_boolean_passes(a, b, BooleanOp::Difference, "t", 1, ~std::size_t{0});
    EXPECT_EQ(threaded.positions, sequential.positions);
    ASSERT_EQ(threaded.faces.size(), sequential.faces.size());
    for (std::size_t f = 0; f < threaded.faces.size(); ++f) {
        EXPECT_EQ(threaded.faces[f].vertex_indices, sequential.faces[f].vertex_indices);
        EXPECT_EQ(threaded.faces[f].tags, sequential.faces[f].tags);
    }
    EXPECT_EQ(count_edge_defects(threaded.faces), 0u);
}

} // namespace
} // namespace plexa
