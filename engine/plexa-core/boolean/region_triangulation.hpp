#pragma once
// Triangulation of the regions a triangle is cut into, in a coordinate plane of that triangle:
// joining holes to the region around them, ear clipping, and flips towards the constrained
// Delaunay triangulation that keep every triangle above the size the weld drops.
#include <array>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "plexa-core/small_vector.hpp"
#include "plexa-core/vec3.hpp"

namespace plexa {

using Polygon = SmallVector<std::uint32_t, 16>;

struct Plane2 {
    int u, v;
    double flip;
};

// Scratch of the region triangulation, reused from region to region.
struct TriangulationScratch {
    std::vector<std::uint32_t> prev, next, version, reflex;
    std::vector<std::uint8_t> alive, is_reflex;
    // Heap order: ears the weld keeps before those it would drop; among the kept, the thinnest
    // first; among the others, the highest first.
    struct Ear {
        bool kept;
        double h;
        std::uint32_t at, version;
        bool operator<(const Ear& o) const {
            if (kept != o.kept) return !kept;
            if (h != o.h) return kept ? h > o.h : h < o.h;
            return at > o.at;
        }
    };
    std::vector<Ear> heap;
    std::unordered_map<std::uint64_t, std::uint32_t> edge_tri; // directed edge → triangle
    std::vector<std::array<std::uint32_t, 2>> stack;
};

using Tri = std::array<std::uint32_t, 3>;

// Twice the polygon's signed area in the plane: positive when it runs counter-clockwise.
double signed_area2(const Polygon& poly, const std::vector<Vec3>& pos, const Plane2& pl);

// Whether p lies inside the polygon (crossings of a ray along the plane's first axis).
bool point_in_polygon(const Vec3& p, const Polygon& poly, const std::vector<Vec3>& pos, const Plane2& pl);

// The plane coordinates of a node, mirrored where needed so that regions run counter-clockwise.
inline double px(const Vec3& p, const Plane2& pl) {
    return p[pl.u];
}
inline double py(const Vec3& p, const Plane2& pl) {
    return pl.flip * p[pl.v];
}

// Joins a hole (clockwise) to the polygon around it (counter-clockwise) by a bridge from the
// hole's leftmost point to a corner it sees: the ray to the left meets the nearest edge, and of
// the corners inside the triangle between the point, that hit and the edge's end, the one nearest
// the ray in angle. Holes are joined from left to right, so the ray never meets a hole that is
// not yet part of the polygon. The result runs around both, the bridge once each way.
// (D. Eberly, "Triangulation by Ear Clipping", 2002; the hole elimination of mapbox's earcut.)
bool bridge_hole(Polygon& outer, const Polygon& hole, const std::vector<Vec3>& pos, const Plane2& pl);

// Ear clipping of a region (counter-clockwise in the plane) among the strictly convex corners
// whose triangle holds no reflex (or flat) corner: ears of a size the weld keeps come first, the
// thinnest of them first, so that a cluster of close points along the boundary is fanned from
// its far neighbours before those are cut away. When no ear is known every corner is examined
// again, and failing that the best convex corner, else the best of all, is cut. Then diagonals
// are flipped towards the constrained Delaunay triangulation, never making a triangle the weld
// would drop; this keeps flat ears out wherever the region allows (a straight run of points along
// an edge of the triangle or of the curve would otherwise end as one flat ear).
void triangulate_region(const Polygon& poly, const std::vector<Vec3>& pos, const Plane2& pl,
                        TriangulationScratch& ts, std::vector<Tri>& tris);

} // namespace plexa
