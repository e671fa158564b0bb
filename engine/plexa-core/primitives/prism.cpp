/*
 * Checks the heights and the outline, makes the outline counter-clockwise and joins a copy at z0
 * to a copy at z1 with one quad per edge. The first failed check returns its message before any
 * vertex is built.
 */
#include "plexa-core/primitives/prism.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "plexa-core/curves/extrude2d.hpp"
#include "plexa-core/format.hpp"
#include "plexa-core/message.hpp"
#include "plexa-core/volume.hpp"

namespace plexa {

plexa::expected<Mesh, std::string> make_prism_2d(std::span<const Point2> points, double z0, double z1,
                                                 std::int32_t source_id) {
    if (points.size() < 3) return plexa::unexpected(std::string("extrude_2d requires at least 3 2D points"));
    if (!std::isfinite(z0) || !std::isfinite(z1) || std::fabs(z1 - z0) <= 1e-9)
        return plexa::unexpected(fill_message("extrude_2d requires |z1 - z0| > 0 (got z0={}, z1={})",
                                              {format_plain(z0), format_plain(z1)}));
    // Twice the signed area, so a unit square gives 2 or -2 by direction. A NaN coordinate makes
    // it NaN and is refused along with flat outlines.
    const double s = shoelace_sum(points);
    if (!std::isfinite(s) || std::fabs(s) <= 1e-12)
        return plexa::unexpected(
            std::string("extrude_2d requires non-degenerate 2D polygon with positive area"));
    std::vector<Point2> loop(points.begin(), points.end());
    if (s < 0) std::reverse(loop.begin(), loop.end());

    Mesh m;
    const LoopVertices v = push_loop_vertices(m, loop, z0, z1);
    const std::size_t n = loop.size();
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t i1 = (i + 1) % n;
        push_face(m, {v.bottom[i], v.bottom[i1], v.top[i1], v.top[i]}, source_id, "side");
    }
    // Reversed so that the two end faces point opposite ways. With z1 below z0 all faces are
    // listed facing inward, which is why orient_outward comes last.
    push_face(m, VertexIndices(v.bottom.rbegin(), v.bottom.rend()), source_id, "bottom");
    push_face(m, VertexIndices(v.top.begin(), v.top.end()), source_id, "top");
    orient_outward(m);
    return m;
}

} // namespace plexa
