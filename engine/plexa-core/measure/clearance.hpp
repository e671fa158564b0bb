#pragma once
// How far apart two parts are: the smallest surface distance with its closest points (an
// all-pairs triangle search pruned by the best distance so far), the gap between the bounding
// boxes per axis, and whether the parts intersect: surfaces crossing, closer than a contact
// distance scaled by the parts' size, or a shell of one inside the other (winding number).
#include <array>
#include <string>

#include "plexa-core/mesh.hpp"

namespace plexa {

struct ClearanceReport {
    double min_dist = 0.0;  // 0 when intersecting, +inf when either mesh has no triangle
    Vec3 closest_a{0, 0, 0};
    Vec3 closest_b{0, 0, 0};
    Vec3 aabb_gap{0, 0, 0};  // > 0 apart on that axis, < 0 the overlap depth
    bool intersecting = false;
};

ClearanceReport measure_clearance(const Mesh& a, const Mesh& b);

// "clearance(a, b): CLEAR min_dist=… closest_a=[…] closest_b=[…]" or "… INTERSECTING (…)".
std::string format_clearance_report(const ClearanceReport& report);

} // namespace plexa
