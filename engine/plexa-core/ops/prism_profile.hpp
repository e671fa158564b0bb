#pragma once
// Recognition of straight prisms (a flat outline with holes extruded along Z between two
// horizontal planes) and the planar polygon routines that the shell and the bevel share. The
// recognition is strict: anything that is not clearly such a prism gives no profile, and the
// caller falls back to its general method.
// Polygons are implicitly closed point lists without a repeated closing point.
#include <optional>
#include <span>
#include <vector>

#include "plexa-core/mesh.hpp"
#include "plexa-core/primitives/shape_common.hpp"

namespace plexa {

inline constexpr std::size_t kMaxProfileHoles = 32;

struct PrismProfile {
    std::vector<Point2> outline;             // counter-clockwise, positive area
    std::vector<std::vector<Point2>> holes;  // each clockwise, at most 32
    double z0 = 0.0, z1 = 0.0;               // lowest and highest z of the mesh
};

// The boundary loops of the top faces, if every face is horizontal in the top or bottom plane
// or vertical between them. Vertex identity is by index: faces share an edge only through the
// same two indices.
std::optional<PrismProfile> find_prism_profile(const Mesh& mesh);

// Drops repeated points (within 1e-12) and points where the outline runs straight on within a
// turning sine of `tolerance`. May leave fewer than 3 points.
std::vector<Point2> clean_polygon(std::span<const Point2> points, double tolerance);

// Positive for counter-clockwise; callers pass 3 or more points.
double polygon_signed_area(std::span<const Point2> points);

// True when two edges that share no corner cross properly (orientation margin 1e-11).
bool polygon_self_intersects(std::span<const Point2> points);

// The even-odd test of a point against a polygon (ray towards +X).
bool point_in_polygon(const Point2& p, std::span<const Point2> polygon);

// True when some edge of `a` crosses some edge of `b` properly (orientation margin 1e-11).
bool polygons_cross(std::span<const Point2> a, std::span<const Point2> b);

// Every inner point inside the outer polygon (even-odd) and no proper edge crossing.
bool polygon_contains(std::span<const Point2> outer, std::span<const Point2> inner);

} // namespace plexa
