// Booleans of closed operands on the compact road: the same solids as the soup road, untouched
// faces passed through as they are, edge counts measured on the way equal to the mesh's, a near
// filter that never loses a candidate, and the closure checks both roads rest on.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "boolean_meshes.hpp"
#include "plexa-core/boolean/boolean.hpp"
#include "plexa-core/boolean/near_filter.hpp"
#include "plexa-core/boolean/operand.hpp"
#include "plexa-core/boolean/pass_driver.hpp"
#include "plexa-core/face_geometry.hpp"
#include "plexa-core/mesh_stats.hpp"
#include "plexa-core/volume.hpp"

namespace plexa {
namespace {

using test::box;
using test::Lcg;

Mesh moved(Mesh m, Vec3 d) {
    for (Vec3& p : m.positions) p = p + d;
    return m;
}

Mesh turned(Mesh m, double rx, double ry, double rz) {
    rotate_points_euler(m.positions, rx, ry, rz);
    return m;
}

Mesh scaled(Mesh m, double s) {
    scale_mesh(m, {s, s, s});
    return m;
}

struct RoadCase {
    const char* name;
    Mesh a, b;
    BooleanOp op;
};

// General position, coplanar faces, touching and nested solids, meetings on shared planes
// (two spheres whose rings lie at the same heights), materials, and a far-off, scaled pair the
// entry conditions.
std::vector<RoadCase> road_cases() {
    const Mesh ball = test::sphere(1, 48, 24);
    Mesh red_box = box({0.3, -0.4, -0.4}, {1.6, 0.4, 0.4});
    red_box.materials = {Material{"red", {1, 0, 0, 1}, 0.0f, 0.5f}};
    return {
        {"spheres in general position", ball, test::sphere(1, 40, 20, {0.55, 0.21, 0.13}), BooleanOp::Difference},
        {"turned boxes", box({-1, -1, -1}, {1, 1, 1}), turned(box({-0.8, -0.8, -0.8}, {0.8, 0.8, 0.8}), 30, 20, 10),
         BooleanOp::Union},
        {"cylinder through a plate", box({0, 0, 0}, {4, 3, 0.5}), test::cylinder(0.6, 0, 0.5, 24, 2, 1.5),
         BooleanOp::Difference},
        {"identical cubes", test::unit_cube(), test::unit_cube(), BooleanOp::Union},
        {"touching cubes", test::unit_cube(), box({1, 0, 0}, {2, 1, 1}), BooleanOp::Union},
        {"nested cube", box({0, 0, 0}, {3, 3, 3}), box({1, 1, 1}, {2, 2, 2}), BooleanOp::Difference},
        {"spheres on shared ring planes", test::sphere(1, 32, 16), test::sphere(1, 32, 16, {0.5, 0.3, 0}),
         BooleanOp::Union},
        {"red box into a sphere", ball, red_box, BooleanOp::Union},
        {"sphere intersect cylinder", ball, turned(test::cylinder(0.5, -1.5, 1.5, 20), 40, 0, 25),
         BooleanOp::Intersection},
        {"conditioned far and large", moved(scaled(ball, 200), {5000, 0, 0}),
         moved(scaled(test::sphere(1, 40, 20, {0.55, 0.21, 0.13}), 200), {5000, 0, 0}), BooleanOp::Difference},
    };
}

std::set<std::vector<std::string>> tag_lists(const Mesh& m) {
    std::set<std::vector<std::string>> out;
    for (const Face& f : m.faces) out.insert(std::vector<std::string>(f.tags.begin(), f.tags.end()));
    return out;
}

TEST(BooleanCompact, SameSolidsAsTheSoupRoad) {
    for (const RoadCase& c : road_cases()) {
        SCOPED_TRACE(c.name);
        BooleanOptions soup;
        soup.compact = false;
        const auto fast = boolean_mesh(c.a, c.b, c.op, "tool", 5);
        const auto slow = boolean_mesh(c.a, c.b, c.op, "tool", 5, soup);
        ASSERT_TRUE(fast.has_value()) << fast.error();
        ASSERT_TRUE(slow.has_value()) << slow.error();
        EXPECT_EQ(count_edge_defects(fast->faces), 0u);
        const MeshStats sf = mesh_stats(*fast), ss = mesh_stats(*slow);
        EXPECT_TRUE(sf.watertight && sf.consistent_winding);
        EXPECT_EQ(sf.components, ss.components);
        const double vs = mesh_signed_volume(*slow);
        EXPECT_NEAR(mesh_signed_volume(*fast), vs, 1e-9 * std::max(1.0, std::abs(vs)));
        EXPECT_EQ(tag_lists(*fast), tag_lists(*slow));
        EXPECT_EQ(fast->materials.size(), slow->materials.size());
        for (std::size_t i = 0; i < std::min(fast->materials.size(), slow->materials.size()); ++i)
            EXPECT_EQ(fast->materials[i], slow->materials[i]);
        for (const Face& f : fast->faces) EXPECT_EQ(f.source_id, 5);
    }
}

TEST(BooleanCompact, AttemptCountsAreTheMeshCounts) {
    // The pairing of the rebuilt faces' edges and the fold check stand for the whole mesh's,
    // also after the repair of the shared-plane meeting.
    for (const RoadCase& c : road_cases()) {
        SCOPED_TRACE(c.name);
        const BooleanAttempt r = run_boolean_attempt(c.a, c.a.positions, c.b, c.b.positions, c.op, std::nullopt, 1);
        if (!r.edge_defects) continue;  // a shortcut (nothing to measure on the way)
        EXPECT_EQ(*r.edge_defects, count_edge_defects(r.mesh.faces));
        if (*r.edge_defects == 0) {
            EXPECT_EQ(*r.fold_edges, count_fold_edges(r.mesh));
        }
    }
}

TEST(BooleanCompact, UntouchedFacesKeepTheirVerticesAndIds) {
    // A fine sphere notched by a small box: every triangle away from the box comes through with
    // its corners bit for bit and its face id; none of them was welded, cancelled or collapsed.
    const Mesh a = test::sphere(1, 64, 32);
    const Mesh notch = box({0.8, -0.15, -0.15}, {1.3, 0.15, 0.15});
    const auto r = boolean_mesh(a, notch, BooleanOp::Difference, std::nullopt, 1);
    ASSERT_TRUE(r.has_value());
    std::map<std::array<Vec3, 3>, std::uint64_t> result;  // corners → face id
    for (const Face& f : r->faces) {
        const auto& v = f.vertex_indices;
        ASSERT_EQ(v.size(), 3u);
        result[{r->positions[v[0]], r->positions[v[1]], r->positions[v[2]]}] = f.face_id;
    }
    std::size_t away = 0;
    for (std::size_t f = 0; f < a.faces.size(); ++f) {
        bool far = true;
        for (std::size_t v : a.faces[f].vertex_indices) far = far && a.positions[v][0] < 0.6;
        if (!far) continue;
        for (const Triangle& t : triangulate_face(a, f)) {
            ++away;
            const auto it = result.find({a.positions[t[0]], a.positions[t[1]], a.positions[t[2]]});
            ASSERT_NE(it, result.end());
            EXPECT_EQ(it->second, a.faces[f].face_id);
        }
    }
    EXPECT_GT(away, 3000u);
}

TEST(BooleanCompact, NearFilterKeepsEveryTriangleWithACandidate) {
    // Random pairs of fine and coarse primitives: a triangle is Far exactly when its box misses
    // the other operand's widened box, and every triangle whose box meets another's within the
    // candidate slack is Near.
    Lcg rng{31};
    for (int run = 0; run < 12; ++run) {
        SCOPED_TRACE(run);
        Mesh a = run % 3 == 0 ? test::sphere(1, 40, 20) : (run % 3 == 1 ? box({-1, -1, -1}, {1, 1, 1}) : test::cylinder(0.8, -1, 1, 30));
        Mesh b = run % 2 == 0 ? test::sphere(0.7, 24, 12) : test::cylinder(0.5, -0.9, 0.9, 16);
        rotate_points_euler(b.positions, rng.in(0, 360), rng.in(0, 360), rng.in(0, 360));
        for (Vec3& p : b.positions) p = p + Vec3{rng.in(-0.9, 0.9), rng.in(-0.9, 0.9), rng.in(-0.9, 0.9)};
        TagSets sets;
        OperandTriangles ta, tb;
        ASSERT_TRUE(build_operand_triangles(a, a.positions, std::nullopt, {}, sets, ta));
        ASSERT_TRUE(build_operand_triangles(b, b.positions, std::nullopt, {}, sets, tb));
        NearSplit na, nb;
        split_near_triangles(ta, a.positions, tb, b.positions, na, nb);
        auto check = [](const OperandTriangles& own, const Mesh& om, const NearSplit& split, const OperandTriangles& other,
                        const Mesh& xm) {
            for (std::uint32_t i = 0; i < own.tri.size(); ++i) {
                Vec3 lo, hi;
                operand_triangle_box(own, om.positions, i, lo, hi);
                bool meets_box = true, candidate = false;
                for (int k = 0; k < 3; ++k)
                    meets_box = meets_box && lo[k] <= other.box_max[k] + 1e-5 && hi[k] >= other.box_min[k] - 1e-5;
                for (std::uint32_t j = 0; j < other.tri.size() && !candidate; ++j) {
                    Vec3 olo, ohi;
                    operand_triangle_box(other, xm.positions, j, olo, ohi);
                    bool overlap = true;
                    for (int k = 0; k < 3; ++k) overlap = overlap && hi[k] + 1e-5 >= olo[k] && lo[k] - 1e-5 <= ohi[k];
                    candidate = overlap;
                }
                EXPECT_EQ(split.state[i] == NearState::Far, !meets_box) << i;
                if (candidate) {
                    EXPECT_EQ(split.state[i], NearState::Near) << i;
                }
            }
        };
        check(ta, a, na, tb, b);
        check(tb, b, nb, ta, a);
    }
}

TEST(BooleanCompact, ClosureOfTriangles) {
    const Mesh cube = box({0, 0, 0}, {1, 1, 1});
    auto triangles = [](const Mesh& m) {
        std::vector<std::array<std::uint32_t, 3>> out;
        for (std::size_t f = 0; f < m.faces.size(); ++f)
            for (const Triangle& t : triangulate_face(m, f))
                out.push_back({static_cast<std::uint32_t>(t[0]), static_cast<std::uint32_t>(t[1]),
                               static_cast<std::uint32_t>(t[2])});
        return out;
    };
    const auto closed = triangles(cube);
    auto flipped = closed;
    std::swap(flipped[3][1], flipped[3][2]);
    auto missing = closed;
    missing.pop_back();
    auto doubled = closed;
    doubled.push_back(closed[0]);
    doubled.push_back({closed[0][0], closed[0][2], closed[0][1]});
    // Two cubes sharing one edge: four faces use it.
    Mesh pair = cube;
    append_mesh(pair, moved(cube, {1, 1, 0}));
    for (Face& f : pair.faces)
        for (std::size_t& v : f.vertex_indices)
            for (std::size_t u = 0; u < 8; ++u)
                if (v >= 8 && pair.positions[v] == pair.positions[u]) v = u;
    const struct {
        const char* name;
        std::vector<std::array<std::uint32_t, 3>> tris;
        bool closed;
    } cases[] = {
        {"cube", closed, true},
        {"one face flipped", flipped, false},
        {"one face missing", missing, false},
        {"a face and its reverse added", doubled, false},
        {"edge of four faces", triangles(pair), false},
        // Poles with 40 edges each sort their long buckets another way.
        {"sphere", triangles(test::sphere(1, 40, 10)), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(soup_is_closed(c.tris), c.closed);
    }

    // The compact road counts the degenerate triangles too: a cube whose top quad is flattened
    // into a zero-area sliver is still closed there.
    Mesh flat = test::unit_cube();
    for (Vec3& p : flat.positions)
        if (p[2] == 1.0 && p[1] == 1.0) p[1] = 0.0;  // the top collapses onto the front edge
    TagSets sets;
    OperandTriangles o;
    ASSERT_TRUE(build_operand_triangles(flat, flat.positions, std::nullopt, {}, sets, o));
    EXPECT_FALSE(o.degenerate.empty());
    EXPECT_FALSE(soup_is_closed(o.tri));
    EXPECT_TRUE(operand_is_closed(o, false));
    // A caller's count of 0 defects stands for a mesh of triangles only.
    OperandTriangles quads;
    ASSERT_TRUE(build_operand_triangles(test::unit_cube(), test::unit_cube().positions, std::nullopt, {}, sets, quads));
    EXPECT_FALSE(quads.all_triangles);
}

} // namespace
} // namespace plexa
