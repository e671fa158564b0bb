#pragma once
// Whether two triangles of one mesh cut into each other, under a work budget, and the principal
// sweep frame that the callers' second, larger run uses. Triangle pairs are decided by the
// interval overlap of their planes' crossing line (Möller, "A fast triangle-triangle intersection
// test", 1997), coplanar pairs by the area of their clipped overlap (Sutherland–Hodgman).
#include <array>
#include <cstdint>
#include <optional>
#include <utility>

#include "plexa-core/boolean/soup.hpp"
#include "plexa-core/mesh.hpp"

namespace plexa {

enum class CheckOutcome : std::uint8_t { Clear = 0, Found = 1, BudgetExceeded = 2 };

struct SweepFrame {
    std::uint8_t active = 0;            // 1: every vertex p enters the check as (axes[i] · p)
    std::array<Vec3, 3> axes{};
};

// The check's view of a vertex: as it is, or in the frame's axes when the frame is active.
inline Vec3 frame_point(const SweepFrame& frame, const Vec3& p) {
    if (!frame.active) return p;
    return {dot(frame.axes[0], p), dot(frame.axes[1], p), dot(frame.axes[2], p)};
}

// Work counters saturate at the largest u64 instead of wrapping.
inline std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    const std::uint64_t s = a + b;
    return s < a ? ~std::uint64_t{0} : s;
}

inline constexpr std::uint64_t SELF_CHECK_BUDGET = 6'000'000;
inline constexpr std::uint64_t SWEEP_CHECK_BUDGET = 40'000'000;
inline constexpr std::uint64_t UNLIMITED_CHECK_BUDGET = ~std::uint64_t{0};

// How far, times the mesh's size, each of two triangles that share no edge must pass through the
// other's plane, with a stretch of their crossings shared, to cross: the part checks' touching
// tolerance.
inline constexpr double CROSSING_DEPTH = 1e-7;
// Work = Σ over the triangles examined of (candidates + 1), counted before the candidates are
// looked at; work above `budget` gives BudgetExceeded. `depth` is the crossing depth to apply.
CheckOutcome find_self_intersection(const Mesh& mesh, const SweepFrame& frame, std::uint64_t budget,
                                    double depth = CROSSING_DEPTH);

// The dominant edge direction (length-weighted, by power iteration) and its completion.
std::array<Vec3, 3> principal_sweep_frame(const Mesh& mesh);
// The same as a frame ready for a second run (`active` set).
SweepFrame principal_sweep_frame_active(const Mesh& mesh);

// The part commit's sequence: 6,000,000 units in mesh coordinates, then 40,000,000 in the sweep
// frame when the first run ran out. The verdict is remembered by the mesh's content (check_memo.hpp),
// so asking again about the same mesh costs a fingerprint.
CheckOutcome check_self_intersection_budgeted(const Mesh& mesh);
// The tube primitive's and solidify's sequence: 6,000,000, then without limit; true when Found.
bool has_self_intersection_unbounded(const Mesh& mesh);

// True when A and B cross: each passes through the other's plane by more than CROSSING_DEPTH × scale and
// the two crossings share a stretch longer than that, or, in one plane, they face the same way
// and overlap in an area. Touching along a line, at a point or face to face is no crossing.
bool triangles_intersect(const SoupTriangle& a, const SoupTriangle& b, double scale);

// An edge of a triangle lying inside another face, the triangle's third corner on side +1 or -1
// of that face's plane; edge k runs from corner k to corner k + 1, -1 for none.
struct EdgeRest {
    int edge = -1;
    int side = 0;
};

// Two triangles that share the edge opposite their corners `a_apex` and `b_apex`: true when they
// lie in one plane with both apexes on the same side of the edge. Each apex lies in the other's
// plane when its height over it is within FOLD_SLOPE of its distance from the edge or within
// FOLD_ROUNDING of the largest coordinate, and never beyond 1e-7 × scale.
inline constexpr double FOLD_SLOPE = 1e-8;
inline constexpr double FOLD_ROUNDING = 1e-12;
bool folded_over_shared_edge(const SoupTriangle& a, const SoupTriangle& b, int a_apex, int b_apex, double scale);

using Interval = std::pair<double, double>;
// (min, max) of L · point over the triangle's crossing with a plane, given the corners' signed
// distances to it; corners within eps count as on the plane.
std::optional<Interval> plane_crossing_interval(const std::array<Vec3, 3>& corners, const std::array<double, 3>& d,
                                                const Vec3& dir, double eps);

// Overlap area of two triangles projected on the coordinate plane that drops n's dominant axis.
double coplanar_overlap_area(const SoupTriangle& a, const SoupTriangle& b, const Vec3& n);

} // namespace plexa
