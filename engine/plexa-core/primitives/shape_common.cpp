/*
 * Supplies geometry for shapes built from planar outlines and from profiles carried along paths.
 * For a sweep, prepare_profile_sweep chains the pieces: shoelace_sum decides the winding,
 * path_tangents gives directions, has_zero_tangent rejects unusable ones and transport_frames
 * turns the rest into frames. skin_sections joins vertices that the caller has already placed in
 * the mesh.
 */
#include "plexa-core/primitives/shape_common.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "plexa-core/spatial/bounding_box.hpp"

namespace plexa {

double shoelace_sum(std::span<const Point2> points) {
    constexpr double kInf = std::numeric_limits<double>::infinity();
    Point2 lo{kInf, kInf}, hi{-kInf, -kInf};
    for (const Point2& p : points)
        for (int k = 0; k < 2; ++k) {
            lo[k] = std::fmin(lo[k], p[k]);
            hi[k] = std::fmax(hi[k], p[k]);
        }
    // Products of large coordinates would swallow the area: near 1e9 they reach 1e18, where
    // neighbouring doubles are 128 apart, while a unit square should give 2.
    const Point2 o{nearest_zero_within(lo[0], hi[0]), nearest_zero_within(lo[1], hi[1])};
    double s = 0.0;
    const std::size_t n = points.size();
    for (std::size_t i = 0; i < n; ++i) {
        const Point2 a = sub2(points[i], o);
        const Point2 b = sub2(points[(i + 1) % n], o);
        s += a[0] * b[1] - b[0] * a[1];
    }
    return s;
}

namespace {

// The values are cross products, so the margin is on twice a triangle's area and not on a
// distance.
bool opposite_beyond_margin(double a, double b) { return (a > 1e-11 && b < -1e-11) || (a < -1e-11 && b > 1e-11); }

} // namespace

bool segments_cross(const Point2& p, const Point2& q, const Point2& r, const Point2& s) {
    const Point2 pq = sub2(q, p), rs = sub2(s, r);
    return opposite_beyond_margin(cross2(pq, sub2(r, p)), cross2(pq, sub2(s, p))) &&
           opposite_beyond_margin(cross2(rs, sub2(p, r)), cross2(rs, sub2(q, r)));
}

double ring_angle(std::size_t k, std::size_t n) {
    return static_cast<double>(k) * (2.0 * std::numbers::pi) / static_cast<double>(n);
}

Vec3 normalize_or_zero(const Vec3& v) {
    const double len = length(v);
    // The negated test also sends a NaN length to the zero vector.
    if (!(len > 1e-15)) return {0.0, 0.0, 0.0};
    return v / len;
}

Vec3 rotate_about_axis(const Vec3& v, const Vec3& k, double angle) {
    const double c = std::cos(angle), s = std::sin(angle);
    return v * c + cross(k, v) * s + k * (dot(k, v) * (1.0 - c));
}

// An open path needs at least 2 points, as its ends read path[1] and path[n - 2]. A closed path of
// 2 points gets zero tangents, because the point before and the point after are the same.
std::vector<Vec3> path_tangents(std::span<const Vec3> path, bool closed) {
    const std::size_t n = path.size();
    std::vector<Vec3> t(n);
    for (std::size_t j = 0; j < n; ++j) {
        Vec3 d;
        if (closed)
            d = path[(j + 1) % n] - path[(j + n - 1) % n];
        else if (j == 0)
            d = path[1] - path[0];
        else if (j == n - 1)
            d = path[n - 1] - path[n - 2];
        else
            d = path[j + 1] - path[j - 1];
        t[j] = normalize_or_zero(d);
    }
    return t;
}

bool has_zero_tangent(std::span<const Vec3> tangents) {
    return std::any_of(tangents.begin(), tangents.end(),
                       [](const Vec3& t) { return length_squared(t) < 1e-12; });
}

std::vector<PathFrame> transport_frames(std::span<const Vec3> tangents, const Vec3& reference,
                                        bool second_every_point) {
    std::vector<PathFrame> frames;
    if (tangents.empty()) return frames;
    frames.reserve(tangents.size());
    // A reference parallel to the first tangent would make this axis zero, and the rotations below
    // would carry the zero on.
    Vec3 first = normalize_or_zero(cross(tangents[0], reference));
    Vec3 second = normalize_or_zero(cross(tangents[0], first));
    frames.push_back({first, second});
    for (std::size_t j = 1; j < tangents.size(); ++j) {
        const Vec3& tp = tangents[j - 1];
        const Vec3& t = tangents[j];
        const Vec3 a = cross(tp, t);
        const double s = length(a);
        if (s > 1e-9) {
            // The cross product's length and the dot product are the sine and cosine of the turn.
            // Going from +X to +Y gives 1 and 0, a quarter turn about +Z, which takes a first axis
            // of -Y to +X.
            const double c = std::clamp(dot(tp, t), -1.0, 1.0);
            first = normalize_or_zero(rotate_about_axis(first, a / s, std::atan2(s, c)));
            second = normalize_or_zero(cross(t, first));
        } else if (second_every_point) {
            second = normalize_or_zero(cross(t, first));
        }
        frames.push_back({first, second});
    }
    return frames;
}

std::optional<ProfileSweep> prepare_profile_sweep(std::span<const Point2> profile, std::span<const Vec3> path,
                                                  bool closed) {
    ProfileSweep s;
    s.profile.assign(profile.begin(), profile.end());
    if (shoelace_sum(s.profile) < 0) std::reverse(s.profile.begin(), s.profile.end());
    const std::vector<Vec3> tangents = path_tangents(path, closed);
    if (has_zero_tangent(tangents)) return std::nullopt;
    // The choice keeps the cross product with the first tangent longer than 0.43, so the first
    // axis is well defined.
    const Vec3 reference = std::fabs(tangents[0][2]) < 0.9 ? Vec3{0, 0, 1} : Vec3{1, 0, 0};
    s.frames = transport_frames(tangents, reference);
    return s;
}

void skin_sections(Mesh& m, std::size_t sections, std::size_t count, bool closed, std::string_view side_tag,
                   std::int32_t source_id) {
    // An open skin needs at least 1 section, since the unsigned subtraction would wrap at 0. Three
    // open sections of 4 vertices give 8 quads and two caps, the last being 11, 10, 9, 8; closed
    // they give 12 quads.
    const std::size_t spans = closed ? sections : sections - 1;
    for (std::size_t j = 0; j < spans; ++j) {
        const std::size_t a = j * count, b = ((j + 1) % sections) * count;
        for (std::size_t i = 0; i < count; ++i) {
            const std::size_t i1 = (i + 1) % count;
            push_face(m, {a + i, b + i, b + i1, a + i1}, source_id, side_tag);
        }
    }
    if (closed) return;
    VertexIndices start, end;
    const std::size_t last = (sections - 1) * count;
    for (std::size_t i = 0; i < count; ++i) {
        start.push_back(i);
        end.push_back(last + count - 1 - i);
    }
    push_face(m, std::move(start), source_id, "cap_start");
    push_face(m, std::move(end), source_id, "cap_end");
}

} // namespace plexa
