/*
 * Places one copy of the prepared profile at each path point, scaled, turned and laid into that
 * point's frame, then has the rings skinned into faces. Positions are written ring by ring in path
 * order, which is the layout described to skin_sections by the two counts.
 */
#include "plexa-core/curves/rail_sweep.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "plexa-core/format.hpp"
#include "plexa-core/message.hpp"
#include "plexa-core/volume.hpp"

namespace plexa {

plexa::expected<Mesh, std::string> rail_sweep(std::span<const Point2> profile, std::span<const Vec3> path,
                                              double scale_end, double twist_deg, bool closed,
                                              std::int32_t source_id) {
    if (profile.size() < 3) return plexa::unexpected(std::string("sweep requires >= 3 profile points"));
    if (path.size() < 2) return plexa::unexpected(std::string("sweep requires >= 2 path points"));
    if (path.size() > 256) return plexa::unexpected(std::string("sweep path exceeds 256 points"));
    // This has to come before the clamp, which would let NaN through and turn infinity into 10.
    if (!std::isfinite(scale_end) || !std::isfinite(twist_deg))
        return plexa::unexpected(
            fill_message("sweep scale_end and twist must be finite (got scale_end={}, twist={})",
                         {format_plain(scale_end), format_plain(twist_deg)}));
    auto sweep = prepare_profile_sweep(profile, path, closed);
    if (!sweep) return plexa::unexpected(std::string("sweep path contains duplicate adjacent points"));
    const std::vector<Point2>& prof = sweep->profile;
    const std::vector<PathFrame>& frames = sweep->frames;

    const double end_scale = std::clamp(scale_end, 0.05, 10.0);
    const std::size_t n = path.size();
    Mesh m;
    m.positions.reserve(n * prof.size());
    for (std::size_t g = 0; g < n; ++g) {
        // Progress goes by point index, not by distance. With three points, scale_end 2 and a
        // twist of 90 degrees, the middle ring gets scale 1.5 and 45 degrees wherever it lies. At
        // least two points are needed for the divisor.
        const double h = static_cast<double>(g) / static_cast<double>(n - 1);
        const double f = 1 + (end_scale - 1) * h;
        const double theta = h * twist_deg * std::numbers::pi / 180;
        const double c = std::cos(theta), s = std::sin(theta);
        for (const Point2& q : prof) {
            const double u = f * (q[0] * c - q[1] * s), v = f * (q[0] * s + q[1] * c);
            m.positions.push_back(path[g] + frames[g].first * u + frames[g].second * v);
        }
    }
    skin_sections(m, n, prof.size(), closed, "sweep", source_id);
    orient_outward(m);
    return m;
}

} // namespace plexa
