#pragma once
// Inside/outside of a point against a closed triangle soup: ray parity along fixed directions
// through the soup's tree, with the generalized winding number when every ray grazes an edge or
// runs in a triangle's plane. Möller & Trumbore, "Fast, minimum storage ray/triangle
// intersection" (1997); Jacobson et al., "Robust inside-outside segmentation using generalized
// winding numbers" (2013).
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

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

// The rays of point_inside_solid without its root-box test and winding fallback: the parity of the
// first probe direction without an ambiguous hit, or nothing when both are ambiguous.
std::optional<bool> ray_parity(std::span<const SoupTriangle> triangles, const TriangleBvh& tree, const Vec3& p);

// The padding of the slab tests: max(1e-5 × the box's diagonal, 1e-4), or 1e-4 for an inverted box.
double padded_slab_margin(const Vec3& box_min, const Vec3& box_max);

// point_inside_solid for many points against one soup. Every ray runs along one of two fixed
// directions, so the triangles are binned once per direction by their padded boxes projected
// along it; a query reads the one cell its point projects to. Every triangle whose padded slab
// test could pass is in that cell, and the tests themselves are the same, so each answer is that
// of point_inside_solid (which answers the first few queries, and every query on a soup with a
// non-finite coordinate). Not thread-safe: the bins are built on first use.
class InsideTester {
public:
    InsideTester(std::span<const SoupTriangle> triangles, const TriangleBvh& tree);
    bool inside(const Vec3& p);

private:
    struct Bins {
        bool built = false;
        Vec3 e1{}, e2{};       // spanning the plane across the direction
        double u0 = 0, v0 = 0, u1 = 0, v1 = 0, inv_cell = 0;
        std::uint32_t nu = 0, nv = 0;
        std::vector<std::uint32_t> first;  // per cell, into `items` (one more entry at the end)
        std::vector<std::uint32_t> items;
    };
    void prepare();
    void build(int d);

    std::span<const SoupTriangle> triangles_;
    const TriangleBvh& tree_;
    bool prepared_ = false, finite_ = true;
    std::size_t queries_ = 0;
    std::vector<double> pad_, node_pad_;  // slab padding of each triangle and tree node
    std::array<Bins, 2> bins_;
};

RayHit ray_hits_triangle(const Vec3& origin, const Vec3& dir, const Vec3& a, const Vec3& b, const Vec3& c);

// Σ solid angles / 4π: about 1 inside and 0 outside a closed outward soup.
double winding_number(std::span<const SoupTriangle> triangles, const Vec3& p);
// The solid angle of one triangle seen from p (Van Oosterom & Strackee).
double triangle_solid_angle(const SoupTriangle& t, const Vec3& p);

} // namespace plexa
