/*
 * Moves a cross-section along a polyline and skins the copies into a mesh. The round tube and the
 * profile sweep check their input, obtain one frame per path point, write the sections one after
 * another into the vertex list, and pass the counts to skin_sections before orienting the result.
 * The arc tube only samples an ellipse and hands the points to the round tube, so it shares that
 * function's removal of repeats, closing and self-intersection test.
 */
#include "plexa-core/primitives/tube.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "plexa-core/boolean/self_intersection.hpp"
#include "plexa-core/format.hpp"
#include "plexa-core/message.hpp"
#include "plexa-core/volume.hpp"

namespace plexa {
bool has_self_intersection(const Mesh& mesh) {
    return has_self_intersection_unbounded(mesh);
}

plexa::expected<Mesh, std::string> make_tube(std::span<const Vec3> path, double radius, std::size_t sides,
                                             bool closed, std::int32_t source_id) {
    if (!std::isfinite(radius) || radius <= 1e-9)
        return plexa::unexpected(fill_message("tube requires radius > 0 (got {})", {format_plain(radius)}));
    if (path.size() < 2) return plexa::unexpected(std::string("tube requires at least 2 path points"));
    if (path.size() > 256) return plexa::unexpected(std::string("tube path exceeds maximum of 256 points"));
    for (std::size_t i = 0; i < path.size(); ++i)
        if (!std::isfinite(path[i][0]) || !std::isfinite(path[i][1]) || !std::isfinite(path[i][2]))
            return plexa::unexpected(fill_message("tube: path point {} is not finite", {std::to_string(i)}));

    // The tolerance scales with the radius: radius 2 gives 2e-6. Each point is compared with the
    // last one kept, not with its input neighbour, so a run of tiny steps still yields a point
    // once it has moved far enough.
    const double tol = radius * 1e-6;
    std::vector<Vec3> pts;
    for (const Vec3& p : path)
        if (pts.empty() || length_squared(p - pts.back()) > tol * tol) pts.push_back(p);
    // Captures pts by reference, so the message counts the points left at the moment of the call.
    auto too_few = [&] {
        return plexa::unexpected(fill_message(
            "tube: path has only {} distinct point(s) after removing repeats (need 2, or 3 for a closed loop)",
            {std::to_string(pts.size())}));
    };
    if (pts.size() < 2) return too_few();
    // An end point that repeats the start is dropped, because the closing section already joins
    // last to first. The path A, B, A therefore becomes a closed path of 2 points and is refused
    // just below.
    if (pts.size() >= 3 && length_squared(pts.front() - pts.back()) <= tol * tol) {
        pts.pop_back();
        closed = true;
    }
    if (closed && pts.size() < 3) return too_few();

    const std::size_t m_sides = std::clamp<std::size_t>(sides, 6, 64);
    const std::vector<Vec3> tangents = path_tangents(pts, closed);
    if (has_zero_tangent(tangents))
        return plexa::unexpected(std::string("tube contains duplicate adjacent points"));
    // A reference almost parallel to the first tangent would give no clear sideways direction, so
    // X takes over from Y when the tangent runs mostly along Y.
    const Vec3 reference = std::fabs(tangents[0][1]) < 0.9 ? Vec3{0, 1, 0} : Vec3{1, 0, 0};
    const std::vector<PathFrame> frames = transport_frames(tangents, reference);

    Mesh m;
    // Vertex k of section j sits at j * m_sides + k; the counts given to skin_sections must match
    // this layout.
    m.positions.reserve(pts.size() * m_sides);
    for (std::size_t j = 0; j < pts.size(); ++j)
        for (std::size_t k = 0; k < m_sides; ++k) {
            const double t = ring_angle(k, m_sides);
            m.positions.push_back(pts[j] + frames[j].first * (radius * std::cos(t)) +
                                  frames[j].second * (radius * std::sin(t)));
        }
    skin_sections(m, pts.size(), m_sides, closed, "tube", source_id);
    orient_outward(m);
    // Tested on the finished mesh, since a tight bend shows only once the sections are skinned.
    if (has_self_intersection(m))
        return plexa::unexpected(fill_message(
            "tube: sweep self-intersects (the path folds back or turns tighter than radius {} allows; widen the turn or reduce r)",
            {format_plain(radius)}));
    return m;
}

plexa::expected<Mesh, std::string> make_arc_tube(const Vec3& centre, double rx, double rz, double start_deg,
                                                 double end_deg, double tube_radius, std::size_t segments,
                                                 std::int32_t source_id) {
    if (!std::isfinite(tube_radius) || tube_radius <= 1e-9)
        return plexa::unexpected(
            fill_message("arc_tube requires r > 0 (got {})", {format_plain(tube_radius)}));
    if (!std::isfinite(rx) || !std::isfinite(rz) || (std::fabs(rx) <= 1e-9 && std::fabs(rz) <= 1e-9))
        return plexa::unexpected(fill_message("arc_tube requires non-zero rx or rz (got rx={}, rz={})",
                                              {format_plain(rx), format_plain(rz)}));
    // Testing the difference also catches bad angles: an infinite start or end makes the span
    // infinite or NaN. A negative span is allowed and runs the arc the other way.
    const double span = end_deg - start_deg;
    if (!std::isfinite(span) || std::fabs(span) <= 1e-6)
        return plexa::unexpected(std::string("arc_tube requires non-zero angular span"));
    const std::size_t s = std::clamp<std::size_t>(segments, 4, 128);
    std::vector<Vec3> pts;
    pts.reserve(s + 1);
    // Both ends are included. From 0 to 360 degrees with 32 segments this makes 33 points; the
    // last falls on the first within make_tube's tolerance, so 32 remain and the tube closes
    // although false is passed. At most 129 points arise, within make_tube's limit of 256.
    for (std::size_t i = 0; i <= s; ++i) {
        const double a = (start_deg + static_cast<double>(i) * span / static_cast<double>(s)) * kDegToRad;
        pts.push_back({centre[0] + rx * std::cos(a), centre[1], centre[2] + rz * std::sin(a)});
    }
    return make_tube(pts, tube_radius, 12, false, source_id);
}

plexa::expected<Mesh, std::string> make_sweep(std::span<const Point2> profile, std::span<const Vec3> path,
                                              bool closed, std::int32_t source_id) {
    if (profile.size() <= 2)
        return plexa::unexpected(std::string("sweep requires a 2D profile with at least 3 points"));
    if (path.size() < 2)
        return plexa::unexpected(std::string("sweep requires a 3D path with at least 2 points"));
    auto sweep = prepare_profile_sweep(profile, path, closed);
    if (!sweep) return plexa::unexpected(std::string("sweep path contains duplicate adjacent points"));
    // References into the prepared sweep, which must outlive them. The prepared profile is used
    // from here on, not the caller's, because its point order may differ.
    const std::vector<Point2>& prof = sweep->profile;
    const std::vector<PathFrame>& frames = sweep->frames;

    Mesh m;
    m.positions.reserve(path.size() * prof.size());
    // The profile's own origin rides on the path: a profile point (1, 0) lands one step along the
    // frame's first axis from the path point.
    for (std::size_t j = 0; j < path.size(); ++j)
        for (const Point2& q : prof)
            m.positions.push_back(path[j] + frames[j].first * q[0] + frames[j].second * q[1]);
    skin_sections(m, path.size(), prof.size(), closed, "sweep", source_id);
    orient_outward(m);
    return m;
}

} // namespace plexa
