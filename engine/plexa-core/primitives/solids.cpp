/*
 * Builds basic shapes directly from formulas, placing vertices and then listing faces by index, so
 * the index arithmetic depends on the order of the pushes. Box, cylinder and sphere answer bad
 * sizes with an empty mesh and rely on faces listed counter-clockwise as seen from outside. The
 * torus also answers with an empty mesh, while the pipe returns a message; both pass through
 * orient_outward at the end.
 */
#include "plexa-core/primitives/solids.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "plexa-core/format.hpp"
#include "plexa-core/message.hpp"
#include "plexa-core/primitives/shape_common.hpp"
#include "plexa-core/volume.hpp"

namespace plexa {
namespace {

// At or below this a length counts as zero for the box, cylinder, sphere and torus.
constexpr double kZero = 1e-9;

bool positive_finite(double x, double floor) {
    return std::isfinite(x) && x > floor;
}

// Collects one ring from vertices that may be interleaved with another: first 1, n 3, stride 2
// gives 1, 3, 5, or 5, 3, 1 when reversed.
VertexIndices ring_indices(std::size_t first, std::size_t n, std::size_t stride, bool reversed) {
    VertexIndices ring;
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t k = reversed ? n - 1 - i : i;
        ring.push_back(first + k * stride);
    }
    return ring;
}

} // namespace

Mesh make_box(double sx, double sy, double sz, std::int32_t source_id) {
    Mesh m;
    if (!positive_finite(sx, kZero) || !positive_finite(sy, kZero) || !positive_finite(sz, kZero)) return m;
    const double a = sx / 2, b = sy / 2, c = sz / 2;
    // Corners 0 to 3 run counter-clockwise around the bottom and corner i + 4 lies above corner i.
    // The face lists below depend on this order.
    m.positions = {{-a, -b, -c}, {a, -b, -c}, {a, b, -c}, {-a, b, -c},
                   {-a, -b, c},  {a, -b, c},  {a, b, c},  {-a, b, c}};
    push_face(m, {4, 5, 6, 7}, source_id, "top");
    push_face(m, {0, 3, 2, 1}, source_id, "bottom");
    push_face(m, {0, 1, 5, 4}, source_id, "front");
    push_face(m, {2, 3, 7, 6}, source_id, "back");
    push_face(m, {3, 0, 4, 7}, source_id, "left");
    push_face(m, {1, 2, 6, 5}, source_id, "right");
    return m;
}

Mesh make_cylinder(double rb, double rt, double h, std::size_t segments, std::int32_t source_id) {
    Mesh m;
    if (!std::isfinite(rb) || !std::isfinite(rt) || rb < 0 || rt < 0) return m;
    // One radius may be zero, which gives a cone; with both at zero nothing is enclosed.
    if (!positive_finite(h, kZero) || (rb <= kZero && rt <= kZero)) return m;
    const std::size_t n = std::clamp<std::size_t>(segments, 3, 128);
    const double z0 = -h / 2, z1 = h / 2;
    auto ring_point = [&](double r, std::size_t k, double z) -> Vec3 {
        const double t = ring_angle(k, n);
        return {r * std::cos(t), r * std::sin(t), z};
    };
    // Bottom and top vertices alternate, so angle k owns 2k and 2k + 1, and the caps pick their
    // ring with stride 2.
    if (rb > kZero && rt > kZero) {
        for (std::size_t k = 0; k < n; ++k) {
            m.positions.push_back(ring_point(rb, k, z0));
            m.positions.push_back(ring_point(rt, k, z1));
        }
        for (std::size_t k = 0; k < n; ++k) {
            const std::size_t k1 = (k + 1) % n;
            push_face(m, {2 * k, 2 * k1, 2 * k1 + 1, 2 * k + 1}, source_id, "side");
        }
        push_face(m, ring_indices(0, n, 2, true), source_id, "bottom");
        push_face(m, ring_indices(1, n, 2, false), source_id, "top");
    } else if (rt <= kZero) {
        // Vertex 0 is the apex, shared by all side triangles, and the ring starts at 1.
        m.positions.push_back({0.0, 0.0, z1});
        for (std::size_t k = 0; k < n; ++k) m.positions.push_back(ring_point(rb, k, z0));
        for (std::size_t k = 0; k < n; ++k) push_face(m, {1 + k, 1 + (k + 1) % n, 0}, source_id, "side");
        push_face(m, ring_indices(1, n, 1, true), source_id, "bottom");
    } else {
        m.positions.push_back({0.0, 0.0, z0});
        for (std::size_t k = 0; k < n; ++k) m.positions.push_back(ring_point(rt, k, z1));
        // With the apex below, each ring edge is taken the other way round to keep the triangles
        // facing outward.
        for (std::size_t k = 0; k < n; ++k) push_face(m, {0, 1 + (k + 1) % n, 1 + k}, source_id, "side");
        push_face(m, ring_indices(1, n, 1, false), source_id, "top");
    }
    return m;
}

Mesh make_sphere(double r, std::size_t segments, std::size_t rings, std::int32_t source_id) {
    Mesh m;
    if (!positive_finite(r, kZero)) return m;
    const std::size_t s = std::clamp<std::size_t>(segments, 4, 96);
    // Callers pass 12 or more; fewer than 2 rings cannot close the surface, so 2 is the floor.
    const std::size_t rc = std::clamp<std::size_t>(rings, 2, 48);
    m.positions.push_back({0.0, 0.0, -r});
    m.positions.push_back({0.0, 0.0, r});
    // The poles have a vertex each, so only the rc - 1 rings between them are made. With 4
    // segments and 2 rings there is one ring on the equator, 6 vertices in all and 8 triangles.
    for (std::size_t f = 1; f < rc; ++f) {
        const double phi =
            static_cast<double>(f) * std::numbers::pi / static_cast<double>(rc) - std::numbers::pi / 2;
        for (std::size_t k = 0; k < s; ++k) {
            const double t = ring_angle(k, s);
            m.positions.push_back(
                {r * std::cos(phi) * std::cos(t), r * std::cos(phi) * std::sin(t), r * std::sin(phi)});
        }
    }
    // Maps ring f, counted from 1, and step k to a vertex after the 2 poles; k wraps, so k + 1 is
    // valid at the seam. With s = 4, v(2, 4) is 6, the first vertex of ring 2.
    auto v = [&](std::size_t f, std::size_t k) { return 2 + (f - 1) * s + k % s; };
    for (std::size_t k = 0; k < s; ++k) push_face(m, {0, v(1, k + 1), v(1, k)}, source_id, "surface");
    for (std::size_t f = 1; f + 1 < rc; ++f)
        for (std::size_t k = 0; k < s; ++k)
            push_face(m, {v(f, k), v(f, k + 1), v(f + 1, k + 1), v(f + 1, k)}, source_id, "surface");
    for (std::size_t k = 0; k < s; ++k)
        push_face(m, {1, v(rc - 1, k), v(rc - 1, k + 1)}, source_id, "surface");
    return m;
}

Mesh make_torus(double big_r, double small_r, std::size_t major_segments, std::size_t minor_segments,
                std::int32_t source_id) {
    Mesh m;
    if (!positive_finite(big_r, kZero) || !positive_finite(small_r, kZero)) return m;
    const std::size_t big_m = std::clamp<std::size_t>(major_segments, 6, 96);
    // Callers pass 12 or more; a ring of fewer than 3 vertices would have no cross-section at all.
    const std::size_t small_m = std::clamp<std::size_t>(minor_segments, 3, 48);
    for (std::size_t i = 0; i < big_m; ++i) {
        const double phi = ring_angle(i, big_m);
        for (std::size_t j = 0; j < small_m; ++j) {
            const double psi = ring_angle(j, small_m);
            // Distance from the Z axis: radii 3 and 1 give 4 on the outside and 2 on the inside.
            const double rr = big_r + small_r * std::cos(psi);
            m.positions.push_back({rr * std::cos(phi), rr * std::sin(phi), small_r * std::sin(psi)});
        }
    }
    // Both indices wrap, so the surface has no border; 6 by 3 segments give 18 vertices and 18
    // quads.
    for (std::size_t i = 0; i < big_m; ++i) {
        const std::size_t i1 = (i + 1) % big_m;
        for (std::size_t j = 0; j < small_m; ++j) {
            const std::size_t j1 = (j + 1) % small_m;
            push_face(m, {i * small_m + j, i1 * small_m + j, i1 * small_m + j1, i * small_m + j1}, source_id,
                      "surface");
        }
    }
    orient_outward(m);
    return m;
}

// The bore must be narrower than the outside by more than 1e-6, so radii of 1 and 1.0000005 are
// refused.
plexa::expected<Mesh, std::string> make_pipe(double ro, double ri, double h, std::size_t segments,
                                             std::int32_t source_id) {
    // Non-finite radii and heights are refused with the same texts (NaN fails every comparison).
    if (!std::isfinite(ro) || !std::isfinite(ri) || !(ri < ro - 1e-6) || !(ro > 1e-6) || !(ri > 1e-6))
        return plexa::unexpected(
            fill_message("pipe requires 0 < r_in ({}) < r_out ({})", {format_plain(ri), format_plain(ro)}));
    if (!std::isfinite(h) || !(h > 1e-6))
        return plexa::unexpected(std::string("pipe height must be positive"));
    const std::size_t n = std::clamp<std::size_t>(segments, 6, 128);
    Mesh m;
    // Each angle owns four vertices, 4k to 4k + 3: outer bottom, outer top, inner bottom, inner
    // top.
    for (std::size_t k = 0; k < n; ++k) {
        const double t = ring_angle(k, n);
        const double c = std::cos(t), s = std::sin(t);
        m.positions.push_back({ro * c, ro * s, -h / 2});
        m.positions.push_back({ro * c, ro * s, h / 2});
        m.positions.push_back({ri * c, ri * s, -h / 2});
        m.positions.push_back({ri * c, ri * s, h / 2});
    }
    // The ends are n quads each, as a ring with a hole is not a single loop of vertices. The bore
    // is wound opposite to the side, since outward from the solid there means towards the axis.
    for (std::size_t k = 0; k < n; ++k) {
        const std::size_t a = 4 * k, b = 4 * ((k + 1) % n);
        push_face(m, {a, b, b + 1, a + 1}, source_id, "side");
        push_face(m, {b + 2, a + 2, a + 3, b + 3}, source_id, "bore");
        push_face(m, {a + 1, b + 1, b + 3, a + 3}, source_id, "top");
        push_face(m, {b, a, a + 2, b + 2}, source_id, "bottom");
    }
    orient_outward(m);
    return m;
}

} // namespace plexa
