// Touching is not crossing: faces and shells that meet along lines, at points or face to face pass
// the checks and the strict commit at every scale; proper crossings and folds, flat ones included,
// do not.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "boolean_meshes.hpp"
#include "plexa-core/boolean/self_intersection.hpp"
#include "plexa-core/boolean/shell_overlap.hpp"
#include "plexa-core/face_geometry.hpp"
#include "plexa-core/mesh_stats.hpp"
#include "plexa-core/scene.hpp"
#include "plexa-core/volume.hpp"
#include "plexa-lang/script_run.hpp"

namespace plexa {
namespace {

using test::box;
using test::combined;

Mesh transformed(Mesh m, double s, Vec3 shift, bool turn) {
    if (turn) rotate_points_euler(m.positions, 37.3, -21.7, 58.1);
    for (Vec3& p : m.positions) p = p * s + shift;
    return m;
}

Mesh triangle_pair(std::array<Vec3, 3> a, std::array<Vec3, 3> b) {
    Mesh m;
    m.positions = {a[0], a[1], a[2], b[0], b[1], b[2]};
    push_face(m, {0, 1, 2}, 1);
    push_face(m, {3, 4, 5}, 1);
    return m;
}

// A box whose top is a fan of four triangles around `apex` in the top's plane: inside the square
// the fan tiles it, outside it folds one triangle back over its neighbours.
Mesh box_with_fanned_top(Vec3 apex) {
    Mesh m = box({0, 0, 0}, {2, 1, 1});
    const std::size_t p = m.positions.size();
    m.positions.push_back(apex);
    for (std::size_t f = 0; f < m.faces.size(); ++f) {
        const auto vi = m.faces[f].vertex_indices;
        bool top = true;
        for (std::size_t v : vi) top = top && m.positions[v][2] == 1.0;
        if (!top) continue;
        m.faces.erase(m.faces.begin() + static_cast<std::ptrdiff_t>(f));
        for (std::size_t k = 0; k < vi.size(); ++k) push_face(m, {vi[k], vi[(k + 1) % vi.size()], p}, 1);
        break;
    }
    return m;
}

TEST(TouchingIsNotCrossing, TrianglePairsAtEveryScale) {
    struct Case {
        const char* name;
        Mesh mesh;
        CheckOutcome expected;
    } cases[] = {
        {"perpendicular, meeting along an edge", triangle_pair({{{0, 0, 0}, {2, 0, 0}, {0, 2, 0}}}, {{{0, 0, 0.0}, {2, 0, 0}, {0, 0, 2}}}),
         CheckOutcome::Clear},
        {"an edge lying across a face", triangle_pair({{{0, 0, 0}, {4, 0, 0}, {0, 4, 0}}}, {{{0.5, 0.5, 0}, {2, 1, 0}, {1, 1, 2}}}),
         CheckOutcome::Clear},
        {"a corner resting on a face", triangle_pair({{{0, 0, 0}, {4, 0, 0}, {0, 4, 0}}}, {{{1, 1, 0}, {2, 1, 1}, {1, 2, 1}}}),
         CheckOutcome::Clear},
        {"face to face, turned away from each other",
         triangle_pair({{{0, 0, 0}, {2, 0, 0}, {0, 2, 0}}}, {{{0.5, 0.5, 0}, {0.5, 3, 0}, {3, 0.5, 0}}}), CheckOutcome::Clear},
        {"one plane, facing the same way, overlapping",
         triangle_pair({{{0, 0, 0}, {2, 0, 0}, {0, 2, 0}}}, {{{0.5, 0.5, 0}, {3, 0.5, 0}, {0.5, 3, 0}}}), CheckOutcome::Found},
        {"piercing", triangle_pair({{{0, 0, 0}, {4, 0, 0}, {0, 4, 0}}}, {{{1, 1, -1}, {2, 1, 1}, {1, 2, 1}}}),
         CheckOutcome::Found},
        {"passing through the other's edge", triangle_pair({{{0, 0, 0}, {4, 0, 0}, {0, 4, 0}}}, {{{1, -1, -1}, {1, 1, -1}, {1, 0, 1}}}),
         CheckOutcome::Found},
    };
    for (const Case& c : cases)
        for (double s : {1e-3, 1.0, 1024.0, 1e7})
            for (bool turn : {false, true}) {
                SCOPED_TRACE(std::string(c.name) + " at scale " + std::to_string(s) + (turn ? " turned" : ""));
                const Mesh m = transformed(c.mesh, s, {0.1 * s, -0.2 * s, 0.3 * s}, turn);
                EXPECT_EQ(find_self_intersection(m, SweepFrame{}, SELF_CHECK_BUDGET), c.expected);
            }
}

// Two faces on one edge meet nowhere else unless they lie in one plane: a wedge or a crevice of
// 4e-7 rad (the end of a wall 1e-7 thick, 0.25 deep) is a shape; a flat fold, however the rounding
// of a turn and a far placement leaves it, is not.
TEST(TouchingIsNotCrossing, ThinWedgesAreNotFolds) {
    auto on_edge = [](Vec3 up_apex, Vec3 down_apex) {
        Mesh m;
        m.positions = {{0, 0, 0}, {2, 0, 0}, up_apex, down_apex};
        push_face(m, {0, 1, 2}, 1);
        push_face(m, {1, 0, 3}, 1);
        return m;
    };
    const struct {
        const char* name;
        Mesh mesh;
        CheckOutcome expected;
    } cases[] = {
        {"a wedge 1e-7 thick at 0.25 from its edge", on_edge({1, 0.25, 0}, {1, 0.25, -1e-7}), CheckOutcome::Clear},
        {"a crevice 1e-7 wide at 0.25 from its edge", on_edge({1, 0.25, 0}, {1, 0.25, 1e-7}), CheckOutcome::Clear},
        {"a wedge 1e-7 thick at 1.5 from its edge", on_edge({1, 1.5, 0}, {0.5, 1.5, -1e-7}), CheckOutcome::Clear},
        {"a flat fold", on_edge({1, 0.25, 0}, {1.2, 0.3, 0}), CheckOutcome::Found},
        {"a fold tilted by 1e-9 rad", on_edge({1, 0.25, 0}, {1.2, 0.3, 3e-10}), CheckOutcome::Found},
    };
    for (const auto& c : cases)
        for (double s : {1e-3, 1.0, 1024.0, 1e7})
            for (bool turn : {false, true})
                for (double far : {0.0, 1e4}) {
                    SCOPED_TRACE(std::string(c.name) + " at scale " + std::to_string(s) + (turn ? " turned" : "") +
                                 (far > 0 ? " far" : ""));
                    const Mesh m = transformed(c.mesh, s, Vec3{0.1, -0.2, 0.3} * s + Vec3{far, -far, far} * s, turn);
                    EXPECT_EQ(find_self_intersection(m, SweepFrame{}, SELF_CHECK_BUDGET), c.expected);
                }
}

TEST(TouchingIsNotCrossing, NeighboursAreTestedExactly) {
    // Triangles that share a corner index are tested like any pair: this one passes through.
    Mesh shared_corner;
    shared_corner.positions = {{0, 0, 0}, {4, 0, 0}, {0, 4, 0}, {2, 2, -1}, {2, 2, 1}};
    push_face(shared_corner, {0, 1, 2}, 1);
    push_face(shared_corner, {0, 3, 4}, 1);
    // A surface passing through a face exactly along one of its edges: either face on the edge
    // alone only touches the face. Both on one side is a ridge resting on it.
    auto edge_across_a_face = [](Vec3 below_apex) {
        Mesh m;
        m.positions = {{-4, -4, 0}, {4, -4, 0}, {0, 4, 0}, {-1, 0, 0}, {1, 0, 0}, {0, 1, 1}, below_apex};
        push_face(m, {0, 1, 2}, 1);
        push_face(m, {3, 4, 5}, 1);
        push_face(m, {4, 3, 6}, 1);
        return m;
    };
    const Mesh through = edge_across_a_face({0, -1, -1}), ridge = edge_across_a_face({0, -1, 1});
    // A fan folded back over its neighbours in the flat top; the same fan inside the top is clean.
    const Mesh folded = box_with_fanned_top({2.5, 0.5, 1});
    const Mesh tiled = box_with_fanned_top({1.5, 0.5, 1});
    for (bool turn : {false, true}) {
        SCOPED_TRACE(turn ? "turned" : "as built");
        EXPECT_EQ(check_self_intersection_budgeted(transformed(shared_corner, 1, {}, turn)), CheckOutcome::Found);
        EXPECT_EQ(check_self_intersection_budgeted(transformed(folded, 1, {}, turn)), CheckOutcome::Found);
        EXPECT_EQ(check_self_intersection_budgeted(transformed(tiled, 1, {}, turn)), CheckOutcome::Clear);
        EXPECT_EQ(check_self_intersection_budgeted(transformed(through, 1, {}, turn)), CheckOutcome::Found);
        EXPECT_EQ(check_self_intersection_budgeted(transformed(ridge, 1, {}, turn)), CheckOutcome::Clear);
    }
    // The folded box is closed and consistently wound: only the crossing test can refuse it.
    const MeshStats s = mesh_stats(folded);
    EXPECT_TRUE(s.watertight && s.consistent_winding);
    Scene scene;
    const auto r = commit_part(scene, "p", folded);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text(),
              "invariant violation on 'p': self-intersecting surface (faces of one shell pass through each other) "
              "(auto-rolled back)");
    EXPECT_TRUE(commit_part(scene, "p", tiled).has_value());
}

TEST(TouchingIsNotCrossing, ShellsTouchingFaceToFaceEdgeOrCorner) {
    const Mesh cube = test::unit_cube();
    for (const Vec3& at : {Vec3{1, 0, 0}, Vec3{1, 1, 0}, Vec3{1, 1, 1}, Vec3{0.5, 1, 0.25}}) {
        const Mesh pair = combined(cube, box(at, at + Vec3{1, 1, 1}));
        for (bool turn : {false, true}) {
            SCOPED_TRACE(std::to_string(at[0]) + " " + std::to_string(at[1]) + " " + std::to_string(at[2]) +
                         (turn ? " turned" : ""));
            const Mesh m = transformed(pair, 3.0, {}, turn);
            EXPECT_EQ(check_shell_overlap(m), CheckOutcome::Clear);
            EXPECT_EQ(check_self_intersection_budgeted(m), CheckOutcome::Clear);
        }
    }
    // Sunk by a tenth: a crossing.
    EXPECT_EQ(check_shell_overlap(combined(cube, box({0.9, 0.5, 0}, {1.9, 1.5, 1}))), CheckOutcome::Found);
}

double volume_of(const Scene& scene, const char* part) { return mesh_signed_volume(*scene.parts.at(part)); }

// Correct results that the strict commit used to refuse, in both dialects, with Manifold's volumes.
TEST(TouchingIsNotCrossing, StrictCommitAcceptsTouchingResults) {
    const std::string loft =
        "loft([(0.0, [(-0.3, -0.3), (0.3, -0.3), (0.3, 0.3), (-0.3, 0.3)]), (0.4, [(0.18477590650225736, "
        "0.07653668647301796), (0.07653668647301798, 0.18477590650225736), (-0.07653668647301795, 0.18477590650225736), "
        "(-0.18477590650225736, 0.07653668647301798), (-0.1847759065022574, -0.07653668647301794), (-0.07653668647301791, "
        "-0.1847759065022574), (0.076536686473018, -0.18477590650225734), (0.1847759065022574, -0.07653668647301792)])])";
    Scene unit_loft;
    ASSERT_TRUE(eval_script(unit_loft, Dialect::Pipe, "a = " + loft + "\n").has_value());
    const struct {
        const char* name;
        Dialect dialect;
        std::string script;
        double volume;
    } cases[] = {
        {"cubes sharing an edge", Dialect::Pipe,
         "a = box(1) | move(0.5, 0.5, 0.5)\nb = box(1) | move(-0.5, -0.5, 0.5)\na = a | add(b)\n", 2.0},
        {"cubes sharing an edge", Dialect::Compact, "box a 1 1 1 @ 0.5 0.5 0.5\nbox b 1 1 1 @ -0.5 -0.5 0.5\nadd a b\n",
         2.0},
        {"pin in a hole", Dialect::Pipe, "plate = box(40, 40, 10) | cut(cyl(5, 30, segs=64))\na = plate | add(cyl(5, 20))\n",
         16776.5854535},
        {"pin in a hole", Dialect::Compact, "box a 40 40 10\nsub a cyl 5 30 64\nadd a cyl 5 20\n", 16776.5854535},
        {"lathe pin", Dialect::Pipe,
         "p = box(3, 3, 1) | cut(cyl(0.5, 3, segs=64))\na = p | add(revolve([(0, -0.8), (0.5, -0.8), (0.5, 0.501), "
         "(0.8, 0.501), (0.8, 0.8), (0, 0.8)], segs=40))\n",
         9.8320708627},
        {"lathe pin", Dialect::Compact, "box a 3 3 1\nsub a cyl 0.5 3 64\nadd a rev 40 0.5,-0.8 0.5,0.501 0.8,0.501 0.8,0.8\n",
         9.8320708627},
        {"torus less its copy moved by microns", Dialect::Pipe,
         "t = torus(1, 0.25)\na = t | cut(t | move(1.2e-05, -1.5e-05, 1.6e-05))\n", 6.45680193839e-05},
        {"torus less its copy moved by microns", Dialect::Compact,
         "tor a 1 0.25\ntor b 1 0.25\nmov b 1.2e-05 -1.5e-05 1.6e-05\nsub a b\n", 6.45680193839e-05},
        {"loft scaled by 1024", Dialect::Pipe, "a = " + loft + " | scale(1024)\n",
         volume_of(unit_loft, "a") * 1024.0 * 1024.0 * 1024.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.dialect == Dialect::Pipe ? " (pipe)" : " (compact)"));
        Scene scene;
        const auto r = eval_script(scene, c.dialect, c.script);
        if (!r) {
            ADD_FAILURE() << r.error();
            continue;
        }
        EXPECT_TRUE(r->ok) << r->text;
        EXPECT_NEAR(volume_of(scene, "a"), c.volume, 1e-7 * c.volume);
    }
    // Pins of the hole's radius with other segment counts touch the hole or sink into its walls by
    // less than the chords' sagitta; each result is one closed part.
    for (const auto& [hole, pin] : {std::pair{24, 24}, {32, 16}, {48, 64}, {128, 96}}) {
        SCOPED_TRACE(std::to_string(hole) + "/" + std::to_string(pin));
        Scene scene;
        const std::string script = "plate = box(40, 40, 10) | cut(cyl(5, 30, segs=" + std::to_string(hole) +
                                   "))\na = plate | add(cyl(5, 20, segs=" + std::to_string(pin) + "))\n";
        const auto r = eval_script(scene, Dialect::Pipe, script);
        EXPECT_TRUE(r.has_value() && r->ok) << (r ? r->text : r.error());
    }
}

// The creased subdivision of a star's prism once folded triangles over their neighbours in the
// flat caps and the commit let it pass. Whatever the subdivision does, a result that the commit
// accepts has caps whose triangles all face out: its volume is the height times the top's area
// summed triangle by triangle without sign (a folded cap counts its overlaps twice). Held at
// every corner (30 degrees) the prism is kept; at the default angle the inner corners slide along
// their crease, which grows the caps.
TEST(TouchingIsNotCrossing, FlatFoldOverNeverPassesTheCommit) {
    const std::string star =
        "units(\"mm\")\ns = extrude2d([(0.0,20.0),(-7.0534,9.7082),(-19.0211,6.1803),(-11.4127,-3.7082),"
        "(-11.7557,-16.1803),(-0.0,-12.0),(11.7557,-16.1803),(11.4127,-3.7082),(19.0211,6.1803),(7.0534,9.7082)], 0, 4)\n";
    for (const char* crease : {"true", "30"}) {
        SCOPED_TRACE(crease);
        Scene scene;
        ASSERT_TRUE(eval_script(scene, Dialect::Pipe, star).has_value());
        const double prism = volume_of(scene, "s");
        const auto r = eval_script(scene, Dialect::Pipe, std::string("c = s | subsurf(1, ") + crease + ")\n");
        if (!r.has_value()) {
            EXPECT_NE(r.error().find("self-intersecting"), std::string::npos) << r.error();
            continue;
        }
        const Mesh& c = *scene.parts.at("c");
        double top = 0;
        for (std::size_t f = 0; f < c.faces.size(); ++f)
            if (face_has_tag(c.faces[f], "top"))
                for (const Triangle& t : triangulate_face(c, f))
                    top += 0.5 * length(cross(c.positions[t[1]] - c.positions[t[0]], c.positions[t[2]] - c.positions[t[0]]));
        EXPECT_NEAR(volume_of(scene, "c"), 4 * top, 1e-9 * prism);
        if (std::string(crease) == "30") {
            EXPECT_NEAR(volume_of(scene, "c"), prism, 1e-9 * prism);
        }
    }
}

} // namespace
} // namespace plexa
