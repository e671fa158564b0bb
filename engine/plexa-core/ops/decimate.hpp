#pragma once
// Quadric-error edge collapse (Garland and Heckbert 1997, "Surface simplification using quadric
// error metrics"). Every collapse passes the link condition and a fold test, so a closed
// 2-manifold input stays closed and 2-manifold; boundary and non-manifold edges never collapse.
#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "plexa-core/mesh.hpp"
#include "plexa-core/result.hpp"

namespace plexa {

// The triangle count aimed at is max(target_faces, 4) when given, else
// max(round(clamp(ratio, 0.05, 1) × triangles), 4). An input with no more triangles than that
// comes back as an unchanged copy; otherwise the result is all triangles, face ids from 1, every
// face stamped with `source_id`, no UVs. The only error is "decimate: empty mesh".
plexa::expected<Mesh, std::string> decimate_mesh(const Mesh& mesh, double ratio,
                                                 std::optional<std::uint64_t> target_faces,
                                                 std::int32_t source_id);

// The symmetric 4×4 error matrix as its ten distinct coefficients aa ab ac ad bb bc bd cc cd dd.
struct Quadric {
    std::array<double, 10> q{};
    Quadric& operator+=(const Quadric& o) {
        for (int i = 0; i < 10; ++i) q[i] += o.q[i];
        return *this;
    }
    // The quadratic form of (x, y, z, 1).
    double error(const Vec3& p) const;
};

struct CollapseTarget {
    double cost;
    Vec3 position;
};

// Cost and position of merging two vertices whose summed quadric is `q`: the best of the
// midpoint, either end and (when the 3×3 block is invertible beyond det_min) the quadric's
// minimiser kept within box_slack × edge length of the edge's box.
CollapseTarget evaluate_collapse(const Quadric& q, const Vec3& keep, const Vec3& drop, double det_min,
                                 double box_slack);

} // namespace plexa
