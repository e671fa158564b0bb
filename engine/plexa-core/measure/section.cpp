/*
 * Cuts a mesh with a horizontal plane and reports the outline's area, perimeter, extent and loop
 * count. Each triangle that straddles the plane gives one directed segment in x and y. The extent
 * is gathered first, because the area is then summed about a point of that extent, and the same
 * segments are finally chained into loops. The segment direction set during cutting matters to
 * both the signed area and the chaining, which goes from end to start.
 */
#include "plexa-core/measure/section.hpp"

#include <cmath>
#include <limits>
#include <vector>

#include "plexa-core/face_geometry.hpp"
#include "plexa-core/format.hpp"
#include "plexa-core/message.hpp"
#include "plexa-core/spatial/bounding_box.hpp"

namespace plexa {

namespace {

struct Segment {
    std::array<double, 2> start, end;
};

double dist2(const std::array<double, 2>& a, const std::array<double, 2>& b) {
    const double dx = a[0] - b[0], dy = a[1] - b[1];
    return dx * dx + dy * dy;
}

std::vector<Segment> cut_segments(const Mesh& mesh, double z) {
    std::vector<Segment> out;
    for (std::size_t f = 0; f < mesh.faces.size(); ++f)
        for (const Triangle& t : triangulate_face(mesh, f)) {
            const Vec3 p[3] = {mesh.positions[t[0]], mesh.positions[t[1]], mesh.positions[t[2]]};
            const double h[3] = {p[0][2] - z, p[1][2] - z, p[2][2] - z};
            // A corner exactly on the plane counts as above, so a triangle has either no crossing
            // edge or exactly two. A box from z = 0 to 10 is therefore cut at z = 10, where its
            // walls end, but not at z = 0, where every corner is above.
            const bool above[3] = {h[0] >= 0, h[1] >= 0, h[2] >= 0};
            if (above[0] == above[1] && above[1] == above[2]) continue;
            std::array<double, 2> pts[2];
            int found = 0;
            for (int e = 0; e < 3 && found < 2; ++e) {
                const int i = e, j = (e + 1) % 3;
                if (above[i] == above[j]) continue;
                // The two heights lie on different sides, so the divisor is not zero. Heights 1
                // and -3 put the cut at s = 0.25.
                const double s = h[i] / (h[i] - h[j]);
                pts[found++] = {p[i][0] + s * (p[j][0] - p[i][0]), p[i][1] + s * (p[j][1] - p[i][1])};
            }
            // Drops cuts no longer than 1e-9, such as a triangle touching the plane with one
            // corner; the negated test drops NaN lengths too.
            if (found < 2 || !(dist2(pts[0], pts[1]) > 1e-18)) continue;
            const Vec3 n = cross(p[1] - p[0], p[2] - p[0]);
            const double dx = pts[1][0] - pts[0][0], dy = pts[1][1] - pts[0][1];
            // Keeps the outward normal on the right of the direction, hence the material on the
            // left: a wall facing +x is walked towards +y.
            if (n[0] * dy - n[1] * dx >= 0)
                out.push_back({pts[0], pts[1]});
            else
                out.push_back({pts[1], pts[0]});
        }
    return out;
}

// Follows each unused segment from its end to the nearest unused start until the chain returns to
// its origin. A chain that finds no successor still counts as one loop. The search is quadratic in
// the number of segments.
std::uint64_t count_loops(const std::vector<Segment>& segs) {
    std::vector<std::uint8_t> used(segs.size(), 0);
    std::uint64_t loops = 0;
    for (std::size_t s = 0; s < segs.size(); ++s) {
        if (used[s]) continue;
        ++loops;
        used[s] = 1;
        const auto origin = segs[s].start;
        std::size_t cur = s;
        for (std::size_t step = 0; step < segs.size(); ++step) {
            const auto& e = segs[cur].end;
            // Squared limits: a chain closes within 1e-4 of its origin, while a successor may
            // start up to 1e-2 away.
            if (dist2(e, origin) < 1e-8) break;
            std::size_t pick = segs.size();
            double best = 1e-4;
            for (std::size_t c = 0; c < segs.size(); ++c) {
                if (used[c]) continue;
                const double d = dist2(segs[c].start, e);
                if (d < best) {
                    best = d;
                    pick = c;
                }
            }
            if (pick == segs.size()) break;
            used[pick] = 1;
            cur = pick;
        }
    }
    return loops;
}

} // namespace

SectionReport section_at_z(const Mesh& mesh, double z) {
    SectionReport r;
    r.z = z;
    const std::vector<Segment> segs = cut_segments(mesh, z);
    // A plane that misses the part leaves everything zero except z, so the infinite starting
    // bounds below never reach the report.
    if (segs.empty()) return r;
    constexpr double kInf = std::numeric_limits<double>::infinity();
    r.xy_min = {kInf, kInf};
    r.xy_max = {-kInf, -kInf};
    for (const Segment& s : segs) {
        for (const auto& p : {s.start, s.end})
            for (int k = 0; k < 2; ++k) {
                r.xy_min[k] = std::fmin(r.xy_min[k], p[k]);
                r.xy_max[k] = std::fmax(r.xy_max[k], p[k]);
            }
        r.perimeter += std::sqrt(dist2(s.start, s.end));
    }
    // The area about the point of the cut's box nearest the origin, so that a part far from the
    // origin keeps its section area (the origin itself when the box holds it).
    const double ox = nearest_zero_within(r.xy_min[0], r.xy_max[0]);
    const double oy = nearest_zero_within(r.xy_min[1], r.xy_max[1]);
    // Shoelace sum: a counter-clockwise unit square with a corner at the reference point adds 0 +
    // 1 + 1 + 0 = 2, halved to 1. Holes run the other way and subtract; the absolute value covers
    // a mesh wound inside out.
    double twice_area = 0.0;
    for (const Segment& s : segs)
        twice_area += (s.start[0] - ox) * (s.end[1] - oy) - (s.start[1] - oy) * (s.end[0] - ox);
    r.area = std::abs(twice_area) * 0.5;
    r.loops = count_loops(segs);
    r.size = {r.xy_max[0] - r.xy_min[0], r.xy_max[1] - r.xy_min[1]};
    return r;
}

std::string format_section_report(const SectionReport& r) {
    auto f3 = [](double x) { return format_fixed(x, 3); };
    return fill_message(
        "section({}, z={:.3}): loops={} area={:.4} perim={:.4} xy=[{:.3},{:.3}]..[{:.3},{:.3}] size=[{:.3},{:.3}]",
        {"part", f3(r.z), std::to_string(r.loops), format_fixed(r.area, 4), format_fixed(r.perimeter, 4),
         f3(r.xy_min[0]), f3(r.xy_min[1]), f3(r.xy_max[0]), f3(r.xy_max[1]), f3(r.size[0]), f3(r.size[1])});
}

} // namespace plexa
