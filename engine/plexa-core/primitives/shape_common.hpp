#pragma once
// Small pieces shared by the shape constructors: 2D profile points and their shoelace sum, ring
// angles, the normalisation that gives a zero vector for a (near) zero length, and the
// rotation-minimising frame carried along a polyline.
#include <array>
#include <cstddef>
#include <span>
#include <vector>

#include <cstdint>
#include <optional>
#include <string_view>

#include "plexa-core/mesh.hpp"
#include "plexa-core/vec3.hpp"

namespace plexa {

using Point2 = std::array<double, 2>;

inline Point2 sub2(const Point2& a, const Point2& b) { return {a[0] - b[0], a[1] - b[1]}; }
inline double cross2(const Point2& a, const Point2& b) { return a[0] * b[1] - a[1] * b[0]; }

// Segments pq and rs cross properly: p and q lie strictly on opposite sides of rs and r and s on
// opposite sides of pq, each orientation beyond 1e-11; touching and collinear overlap do not count.
bool segments_cross(const Point2& p, const Point2& q, const Point2& r, const Point2& s);

// Degrees to radians, the constant the scripts' angles are converted with.
inline constexpr double kDegToRad = 0.017453292519943295;

// Σ (x_i·y_{i+1} − x_{i+1}·y_i) with the closing edge: twice the signed area, > 0 counter-clockwise.
// Taken about the point of the points' box nearest the origin (the origin when the box holds it),
// so that a profile far from the origin keeps its area.
double shoelace_sum(std::span<const Point2> points);

// The angle of vertex k of a ring of n vertices: k·2π/n, from +X towards +Y.
double ring_angle(std::size_t k, std::size_t n);

// v / |v|, or (0, 0, 0) when |v| is at or below 1e-15.
Vec3 normalize_or_zero(const Vec3& v);

// Rodrigues' rotation of v about the unit axis k by `angle` radians.
Vec3 rotate_about_axis(const Vec3& v, const Vec3& k, double angle);

// Unit tangents by central differences (one-sided at the ends of an open path, wrapping on a
// closed one), each normalised or zero. Callers decide what a zero tangent means.
std::vector<Vec3> path_tangents(std::span<const Vec3> path, bool closed);

// True when some tangent has a squared length below 1e-12 (two neighbours coincide).
bool has_zero_tangent(std::span<const Vec3> tangents);

struct PathFrame {
    Vec3 first;  // N of a tube, A of a rail sweep, U of the curve deformer
    Vec3 second; // normalize(T × first)
};

// Frames along the tangents: the first from normalize(T0 × reference), then at each point the
// first axis is turned by the rotation that takes the previous tangent onto the current one
// (skipped when they are parallel within 1e-9). The second axis is recomputed after a rotation,
// or at every point when `second_every_point` is set (the curve deformer's rule).
std::vector<PathFrame> transport_frames(std::span<const Vec3> tangents, const Vec3& reference,
                                        bool second_every_point = false);

struct ProfileSweep {
    std::vector<Point2> profile; // counter-clockwise
    std::vector<PathFrame> frames;
};

// What both profile sweeps start from: the profile made counter-clockwise and the path's frames,
// the first from +Z (+X when the path starts within about 26° of Z). Nothing when a tangent is
// zero (two neighbours of a path point coincide).
std::optional<ProfileSweep> prepare_profile_sweep(std::span<const Point2> profile, std::span<const Vec3> path,
                                                  bool closed);

// Skins `sections` consecutive sections of `count` vertices each (section j starts at vertex
// j·count): quads [A i, B i, B i', A i'] span by span tagged `side_tag`, and, when open, the
// forward first section "cap_start" and the reversed last one "cap_end". For counter-clockwise
// sections every face looks into the solid as built; the caller orients.
void skin_sections(Mesh& mesh, std::size_t sections, std::size_t count, bool closed,
                   std::string_view side_tag, std::int32_t source_id);

} // namespace plexa
