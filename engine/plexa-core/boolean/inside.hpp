#pragma once
// Inside/outside of a point against a closed triangle soup: ray parity along fixed directions
// through the soup's tree, with the generalized winding number when every ray grazes an edge or
// runs in a triangle's plane. Möller & Trumbore, "Fast, minimum storage ray/triangle
// intersection" (1997); Jacobson et al., "Robust inside-outside segmentation using generalized
// winding numbers" (2013).
#include <array>
#include <cstdint>
#include <span>

#include "plexa-core/boolean/bvh.hpp"
#include "plexa-core/boolean/soup.hpp"

namespace plexa {

enum class RayHit : std::uint8_t { Miss = 0, Hit = 1, Ambiguous = 2 };

struct ProbeDirection {
    Vec3 dir;  // used as stored: close to unit length, every component positive
    Vec3 inv;  // 1 / component
};

// Directions 1 and 2 serve the inside test; 3 only the nesting test of the shell-overlap check.
extern const std::array<ProbeDirection, 3> PROBE_DIRECTIONS;

// Slab test of a box padded by max(1e-5 × its diagonal, 1e-4) against the ray origin + t·dir,
// t ≥ 0 (NaN terms skipped).
bool padded_slab_hit(const Vec3& box_min, const Vec3& box_max, const Vec3& origin, const Vec3& inv);

bool point_inside_solid(std::span<const SoupTriangle> triangles, const TriangleBvh& tree, const Vec3& p);

RayHit ray_hits_triangle(const Vec3& origin, const Vec3& dir, const Vec3& a, const Vec3& b, const Vec3& c);

// Σ solid angles / 4π: about 1 inside and 0 outside a closed outward soup.
double winding_number(std::span<const SoupTriangle> triangles, const Vec3& p);
// The solid angle of one triangle seen from p (Van Oosterom & Strackee).
double triangle_solid_angle(const SoupTriangle& t, const Vec3& p);

} // namespace plexa
