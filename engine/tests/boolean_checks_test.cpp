// The self-intersection and shell-overlap checks.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "boolean_meshes.hpp"
#include "plexa-core/boolean/check_memo.hpp"
#include "plexa-core/boolean/self_intersection.hpp"
#include "plexa-core/boolean/shell_overlap.hpp"

namespace plexa {
namespace {

using test::box;
using test::combined;

Mesh two_triangles(Vec3 a0, Vec3 a1, Vec3 a2, Vec3 b0, Vec3 b1, Vec3 b2) {
    Mesh m;
    m.positions = {a0, a1, a2, b0, b1, b2};
    push_face(m, {0, 1, 2}, 1);
    push_face(m, {3, 4, 5}, 1);
    return m;
}

TEST(SelfIntersection, Outcomes) {
    const Mesh cube = test::unit_cube();
    const Mesh apart = combined(cube, box({2, 0, 0}, {3, 1, 1}));
    const Mesh crossing = combined(cube, box({0.5, 0.5, 0.5}, {1.5, 1.5, 1.5}));
    struct Case {
        const char* name;
        Mesh mesh;
        CheckOutcome expected;
    } cases[] = {
        {"closed cube", cube, CheckOutcome::Clear},
        {"disjoint cubes", apart, CheckOutcome::Clear},
        {"interpenetrating cubes", crossing, CheckOutcome::Found},
        {"coplanar overlap", two_triangles({0, 0, 0}, {2, 0, 0}, {0, 2, 0}, {0.5, 0.5, 0}, {3, 0.5, 0}, {0.5, 3, 0}),
         CheckOutcome::Found},
        {"coplanar edge contact", two_triangles({0, 0, 0}, {2, 0, 0}, {0, 2, 0}, {2, 0.5, 0}, {0.5, 2, 0}, {3, 3, 0}),
         CheckOutcome::Clear},
        {"crossing segment shorter than 1e-7 scale",
         two_triangles({0, 0, 0}, {10, 0, 0}, {0, 10, 0}, {1, 1, -1}, {1, 1, 1}, {1 + 1e-8, 1 - 1e-8, 1}), CheckOutcome::Clear},
        {"corners within 1e-5 scale are never tested",
         two_triangles({0, 0, 0}, {10, 0, 0}, {0, 10, 0}, {1, 1, -1}, {1, 1, 1}, {5e-5, 0, 0}), CheckOutcome::Clear},
        {"piercing triangle", two_triangles({0, 0, 0}, {10, 0, 0}, {0, 10, 0}, {1, 1, -1}, {2, 1, 1}, {1, 2, 1}),
         CheckOutcome::Found},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(find_self_intersection(c.mesh, SweepFrame{}, SELF_CHECK_BUDGET), c.expected);
        // The sweep frame changes only the tree's efficiency, not the answer.
        EXPECT_EQ(find_self_intersection(c.mesh, principal_sweep_frame_active(c.mesh), SELF_CHECK_BUDGET), c.expected);
    }
}

TEST(SelfIntersection, BudgetIsTestedBeforeTheCandidates) {
    const Mesh crossing = combined(test::unit_cube(), box({0.5, 0.5, 0.5}, {1.5, 1.5, 1.5}));
    EXPECT_EQ(find_self_intersection(crossing, SweepFrame{}, 0), CheckOutcome::BudgetExceeded);
    EXPECT_EQ(find_self_intersection(test::unit_cube(), SweepFrame{}, 0), CheckOutcome::BudgetExceeded);
    // One face, or no positions: clear whatever the budget.
    Mesh one;
    one.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    push_face(one, {0, 1, 2}, 1);
    EXPECT_EQ(find_self_intersection(one, SweepFrame{}, 0), CheckOutcome::Clear);
    // The two-run sequence of the commit: a generous first budget decides at once.
    EXPECT_EQ(check_self_intersection_budgeted(crossing), CheckOutcome::Found);
    EXPECT_TRUE(has_self_intersection_unbounded(crossing));
    EXPECT_FALSE(has_self_intersection_unbounded(test::unit_cube()));
}

TEST(SelfIntersection, PrincipalFrameFollowsTheDominantEdges) {
    // A long thin box along the diagonal (1, 1, 0).
    Mesh bar = box({0, -0.01, -0.01}, {20, 0.01, 0.01});
    rotate_points_euler(bar.positions, 0, 0, 45);
    const auto axes = principal_sweep_frame(bar);
    EXPECT_NEAR(std::abs(axes[0][0]), 0.70710678, 1e-3);
    EXPECT_NEAR(std::abs(axes[0][1]), 0.70710678, 1e-3);
    EXPECT_NEAR(axes[0][2], 0.0, 1e-3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(length(axes[i]), 1.0, 1e-12);
        for (int j = i + 1; j < 3; ++j) EXPECT_NEAR(dot(axes[i], axes[j]), 0.0, 1e-12);
    }
    // Without edges the frame is the start vector and its completion.
    const auto start = principal_sweep_frame(Mesh{});
    EXPECT_EQ(start[0], (Vec3{0.6122769451456876, 0.5230803037819847, 0.5928776756114293}));
}

TEST(ShellOverlap, Outcomes) {
    const Mesh big = box({0, 0, 0}, {4, 4, 4});
    Mesh cavity = box({1, 1, 1}, {3, 3, 3});
    flip_faces(cavity);
    // Two cubes sharing only the vertex index of one corner.
    Mesh corner = test::unit_cube();
    Mesh other = box({1, 1, 1}, {2, 2, 2});
    const std::size_t base = corner.positions.size();
    append_mesh(corner, other);
    for (std::size_t f = 6; f < corner.faces.size(); ++f)
        for (std::size_t& v : corner.faces[f].vertex_indices)
            if (v == base) v = 7;  // (1, 1, 1) of the first cube
    struct Case {
        const char* name;
        Mesh mesh;
        CheckOutcome expected;
    } cases[] = {
        {"one shell", big, CheckOutcome::Clear},
        {"side by side", combined(test::unit_cube(), box({2, 0, 0}, {3, 1, 1})), CheckOutcome::Clear},
        {"interpenetrating", combined(test::unit_cube(), box({0.5, 0.5, 0.5}, {1.5, 1.5, 1.5})), CheckOutcome::Found},
        {"nested outward cube", combined(big, box({1, 1, 1}, {3, 3, 3})), CheckOutcome::Found},
        {"inward cavity", combined(big, cavity), CheckOutcome::Clear},
        {"sharing one vertex", corner, CheckOutcome::Clear},
        {"touching at a corner, separate vertices", combined(test::unit_cube(), box({1, 1, 1}, {2, 2, 2})),
         CheckOutcome::Clear},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(check_shell_overlap(c.mesh), c.expected);
    }
    EXPECT_EQ(find_shells(corner).size(), 2u);
    // The shells' orientation does not depend on where the part stands: scaled to 0.4 and 1e6
    // away, the triple products about the origin would give the nested cube a negative volume.
    for (const Case& c : {cases[3], cases[4]}) {
        SCOPED_TRACE(std::string(c.name) + " 1e6 away");
        Mesh far = c.mesh;
        for (Vec3& p : far.positions) p = p * 0.1 + Vec3{1e6 + 0.123, 1e6 + 0.123, 1e6 + 0.123};
        EXPECT_EQ(check_shell_overlap(far), c.expected);
    }
}

TEST(ShellOverlap, BudgetedRunReportsExhaustion) {
    const Mesh nested = combined(box({0, 0, 0}, {4, 4, 4}), box({1, 1, 1}, {3, 3, 3}));
    const auto shells = find_shells(nested);
    ASSERT_EQ(shells.size(), 2u);
    EXPECT_EQ(shells[1].front(), 6u);
    const std::vector<double> volumes{64.0, 8.0};
    EXPECT_EQ(shells_overlap_within_budget(nested, shells, volumes, 4.0, SweepFrame{}, 0), BUDGET_EXHAUSTED);
    EXPECT_EQ(shells_overlap_within_budget(nested, shells, volumes, 4.0, SweepFrame{}, SELF_CHECK_BUDGET), 1);
    // A shell whose volume is too small to count takes no part in the nesting stage.
    EXPECT_EQ(shells_overlap_within_budget(nested, shells, {64.0, 0.0}, 4.0, SweepFrame{}, SELF_CHECK_BUDGET), 0);
}

TEST(CheckMemo, VerdictIsReusedOnlyForTheSameContent) {
    clear_check_memo();
    const Mesh cube = test::unit_cube();
    std::atomic<int> runs{0};
    auto verdict = [&](const Mesh& m, MemoCheck check, std::uint8_t v) {
        return memoized_check(check, mesh_fingerprint(m), [&] {
            ++runs;
            return v;
        });
    };
    EXPECT_EQ(verdict(cube, MemoCheck::SelfIntersection, 0), 0);
    EXPECT_EQ(verdict(clone_mesh(cube), MemoCheck::SelfIntersection, 1), 0);  // same content: remembered
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(verdict(cube, MemoCheck::ShellOverlap, 1), 1);  // another check is asked afresh
    EXPECT_EQ(runs, 2);
    // One ulp of one coordinate, or one face's corners in another order, is another mesh.
    Mesh moved = cube;
    moved.positions[3][1] = std::nextafter(moved.positions[3][1], 2.0);
    Mesh turned = cube;
    auto& vi = turned.faces[4].vertex_indices;
    std::swap(vi[0], vi[1]);
    for (const Mesh* m : {&moved, &turned}) {
        const int before = runs;
        EXPECT_EQ(verdict(*m, MemoCheck::SelfIntersection, 1), 1);
        EXPECT_EQ(runs, before + 1);
    }
    // Tags, ids and materials do not enter the checks and do not change the fingerprint.
    Mesh tagged = cube;
    add_face_tag(tagged.faces[0], "top");
    tagged.faces[1].face_id = 99;
    EXPECT_EQ(mesh_fingerprint(tagged), mesh_fingerprint(cube));

    // Many threads asking about the same meshes get the computed verdicts.
    clear_check_memo();
    const Mesh crossing = combined(cube, box({0.5, 0.5, 0.5}, {1.5, 1.5, 1.5}));
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int k = 0; k < 20; ++k) {
                const Mesh& m = (t + k) % 2 ? crossing : cube;
                const CheckOutcome expected = (t + k) % 2 ? CheckOutcome::Found : CheckOutcome::Clear;
                if (check_self_intersection_budgeted(m) != expected) ++wrong;
            }
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(wrong, 0);
}

} // namespace
} // namespace plexa
