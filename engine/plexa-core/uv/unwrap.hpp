#pragma once
// UV unwrapping of a whole mesh: charts grown across edges flatter than the crease angle, closed
// charts cut open, every chart flattened (lscm.hpp), charts that fold, waste their rectangle or
// come out too long split again, the rectangles packed into the unit square (chart_packing.hpp)
// by growing and then shrinking the square, and one UV written per face corner. Works in place:
// only the faces' `uvs` change.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "plexa-core/mesh.hpp"
#include "plexa-core/result.hpp"
#include "plexa-core/small_vector.hpp"
#include "plexa-core/uv/lscm.hpp"

namespace plexa {

struct UnwrapStats {
    std::uint64_t charts = 0;
    double utilization = 0.0;  // covered fraction of the unit square, in [0, 1]
    double stretch = 1.0;      // mean shape distortion of the measured triangles, each in [1, 20]
    std::uint64_t inverted = 0;
};

// Every face gets one UV per corner, each coordinate in [0, 1]; a vertex shared by two charts
// gets a UV in each. The crease angle (degrees) is kept within 5 … 179; the margin is a fraction
// of the atlas side, within 0 … 0.05 (and at most √(0.45 / charts)), 0 when not finite.
// The only error, before anything changes: "unwrap: empty mesh" (no faces or no positions).
plexa::expected<UnwrapStats, std::string> unwrap_uv(Mesh& mesh, double crease_angle_deg, float margin,
                                                    LscmCounters* counters = nullptr);

// "uv: charts=6 util=64.1% stretch=1.000 inv=0"
std::string format_unwrap_stats(const UnwrapStats& stats);

// Per face, the ascending faces sharing with it an edge that exactly two faces use.
using FaceAdjacency = std::vector<SmallVector<std::size_t, 4>>;
FaceAdjacency face_adjacency(const Mesh& mesh);

// The connected pieces of a face list over the adjacency, in the order of their first faces,
// each in breadth-first order.
std::vector<std::vector<std::size_t>> face_components(std::span<const std::size_t> faces,
                                                      const FaceAdjacency& adjacency);

} // namespace plexa
