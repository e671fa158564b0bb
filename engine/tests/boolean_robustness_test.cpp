// Booleans of randomly rotated and offset primitives (fixed seed): how many come out closed.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>

#include "boolean_meshes.hpp"
#include "plexa-core/boolean/boolean.hpp"
#include "plexa-core/mesh_stats.hpp"

namespace plexa {
namespace {

using test::Lcg;

// The solids are all roughly a unit across, so offsets of up to half a unit per axis keep a pair
// close together.
Mesh primitive(int kind) {
    switch (kind) {
    case 0: return test::box({-0.5, -0.5, -0.5}, {0.5, 0.5, 0.5});
    case 1: return test::sphere(0.6, 24, 12);
    default: return test::cylinder(0.4, -0.6, 0.6, 24);
    }
}

TEST(BooleanRobustness, RandomRotatedPrimitivesComeOutClosed) {
    constexpr int runs = 240;
    Lcg rng{20240611};
    int closed = 0;
    for (int i = 0; i < runs; ++i) {
        // The product is truncated to pick the kind: a draw of 0.7 gives 2.1, hence 2, the
        // cylinder.
        Mesh a = primitive(static_cast<int>(rng.next() * 3));
        Mesh b = primitive(static_cast<int>(rng.next() * 3));
        rotate_points_euler(a.positions, rng.next() * 360, rng.next() * 360, rng.next() * 360);
        rotate_points_euler(b.positions, rng.next() * 360, rng.next() * 360, rng.next() * 360);
        // Braces evaluate left to right, so x, y and z take their draws in that order.
        const Vec3 offset{rng.next() - 0.5, rng.next() - 0.5, rng.next() - 0.5};
        const double scale = i % 4 == 3 ? 1000.0 : 1.0;  // every fourth one far from unit size
        for (Vec3& p : b.positions) p = p + offset;
        // Scaling comes after the offset, so an offset of 0.4 becomes 400 and the pair keeps its
        // relative position.
        if (scale != 1.0) {
            scale_mesh(a, {scale, scale, scale});
            scale_mesh(b, {scale, scale, scale});
        }
        const auto op = static_cast<BooleanOp>(static_cast<int>(rng.next() * 3));
        const auto r = boolean_mesh(a, b, op, std::nullopt, 1);
        // An error ends the whole test here, before the rate is printed; an unclosed result below
        // only records a failure and the loop goes on.
        ASSERT_TRUE(r.has_value()) << "run " << i << ": " << r.error();
        const MeshStats s = mesh_stats(*r);
        // Emptiness is tested first because count_edge_defects reports 1 for a mesh without faces.
        const bool ok = r->faces.empty() || (count_edge_defects(r->faces) == 0 && s.watertight &&
                                             s.consistent_winding && s.non_manifold_edges == 0);
        if (ok) ++closed;
        else ADD_FAILURE() << "run " << i << " (op " << int(op) << ") has " << count_edge_defects(r->faces) << " defects";
    }
    std::printf("watertight rate: %d/%d (%.1f%%)\n", closed, runs, 100.0 * closed / runs);
    RecordProperty("watertight_rate", std::to_string(closed) + "/" + std::to_string(runs));
}

} // namespace
} // namespace plexa
