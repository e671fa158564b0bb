/*
 * Turns the profile into a surface by giving each off-axis point a ring of vertices and each
 * on-axis point a single vertex, then joining consecutive points. The input is validated, stripped
 * of repeated points and classed as open or closed before any vertex is made, since the vertex
 * offsets and the number of spans follow from the final point list.
 */
#include "plexa-core/primitives/revolve.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "plexa-core/format.hpp"
#include "plexa-core/message.hpp"
#include "plexa-core/volume.hpp"

namespace plexa {
namespace {

constexpr double kAxis = 1e-7; // a point this close to the axis is one vertex on it

std::string point_message(std::string_view tmpl, std::size_t i, const Point2& p) {
    return fill_message(tmpl, {std::to_string(i), format_plain(p[0]), format_plain(p[1])});
}

} // namespace

plexa::expected<Mesh, std::string> make_revolve(std::span<const Point2> profile, std::size_t segments,
                                                std::int32_t source_id) {
    if (profile.size() < 2)
        return plexa::unexpected(std::string("revolve profile requires at least 2 (r, z) points"));
    for (std::size_t i = 0; i < profile.size(); ++i)
        if (!std::isfinite(profile[i][0]) || !std::isfinite(profile[i][1]))
            return plexa::unexpected(
                point_message("revolve: profile point {} ({}, {}) is not finite", i, profile[i]));
    for (std::size_t i = 0; i < profile.size(); ++i)
        if (profile[i][0] < 0)
            return plexa::unexpected(point_message(
                "revolve: profile point {} ({}, {}) has a negative radius; radii must be >= 0 (the profile is (r, z) on one side of the axis)",
                i, profile[i]));
    const std::size_t s = std::clamp<std::size_t>(segments, 6, 128);

    std::vector<Point2> pts;
    for (const Point2& p : profile) {
        const Point2 q{std::max(p[0], 0.0), p[1]};
        // Compared with the last point kept, not the last one read, so a run of tiny steps still
        // adds a point once it has moved far enough.
        if (!pts.empty() && std::hypot(q[0] - pts.back()[0], q[1] - pts.back()[1]) < 1e-9) continue;
        pts.push_back(q);
    }
    if (pts.size() < 2)
        return plexa::unexpected(std::string("revolve profile collapsed to fewer than 2 distinct points"));

    // A closed profile drops its repeated last point, as the span from the new last point back to
    // the first takes its place. An open one is run to the axis: (1, 0), (1, 2) becomes (0, 0),
    // (1, 0), (1, 2), (0, 2), which gives two caps and a wall.
    bool closed = false;
    if (std::hypot(pts.front()[0] - pts.back()[0], pts.front()[1] - pts.back()[1]) < 1e-7) {
        closed = true;
        pts.pop_back();
    } else {
        if (pts.front()[0] > kAxis) pts.insert(pts.begin(), Point2{0.0, pts.front()[1]});
        if (pts.back()[0] > kAxis) pts.push_back(Point2{0.0, pts.back()[1]});
    }

    Mesh m;
    // First vertex of each point; an axis point owns one vertex, any other point a ring.
    std::vector<std::size_t> first(pts.size());
    for (std::size_t j = 0; j < pts.size(); ++j) {
        first[j] = m.positions.size();
        const double r = pts[j][0], z = pts[j][1];
        // The face loop below uses the same limit; if the two differed, faces would index ring
        // vertices that were not made.
        if (r <= kAxis) {
            m.positions.push_back({0.0, 0.0, z});
            continue;
        }
        for (std::size_t k = 0; k < s; ++k) {
            const double t = ring_angle(k, s);
            m.positions.push_back({r * std::cos(t), r * std::sin(t), z});
        }
    }
    const std::size_t spans = closed ? pts.size() : pts.size() - 1;
    for (std::size_t j = 0; j < spans; ++j) {
        const std::size_t jb = (j + 1) % pts.size();
        const bool axis_a = pts[j][0] <= kAxis, axis_b = pts[jb][0] <= kAxis;
        // A span along the axis sweeps no surface.
        if (axis_a && axis_b) continue;
        const std::size_t a = first[j], b = first[jb];
        for (std::size_t k = 0; k < s; ++k) {
            const std::size_t k1 = (k + 1) % s;
            // Each triangle is the quad below with one edge shrunk to a point, so all faces wind
            // alike. Whether that is outward depends on the direction of the profile, hence
            // orient_outward at the end.
            if (axis_a)
                push_face(m, {a, b + k1, b + k}, source_id, "cap");
            else if (axis_b)
                push_face(m, {a + k, a + k1, b}, source_id, "cap");
            else
                push_face(m, {a + k, a + k1, b + k1, b + k}, source_id, "profile");
        }
    }
    orient_outward(m);
    return m;
}

} // namespace plexa
