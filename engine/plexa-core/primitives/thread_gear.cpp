/*
 * Builds a threaded rod and a spur gear as meshes, refusing unusable numbers with an error text
 * before any geometry is made. The rod is a stack of rings whose radius follows a helical profile,
 * joined by quads, closed by two caps and then oriented once. The gear is one flat outline walked
 * tooth by tooth, which a prism or extrusion builder turns into a solid.
 */
#include "plexa-core/primitives/thread_gear.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "plexa-core/curves/extrude2d.hpp"
#include "plexa-core/determinism.hpp"
#include "plexa-core/format.hpp"
#include "plexa-core/message.hpp"
#include "plexa-core/primitives/prism.hpp"
#include "plexa-core/primitives/shape_common.hpp"
#include "plexa-core/volume.hpp"

namespace plexa {
namespace {

constexpr double kPi = std::numbers::pi;

// Radius fraction of the thread profile at phase p in [0, 1): root, rising flank, crest, falling flank.
double thread_profile(double p) {
    // The root covers 0.24 of the period, split across the wrap at p = 0, so the profile joins up
    // there. On the rising flank p = 0.28 gives 0.16 / 0.32 = 0.5.
    if (p < 0.12) return 0.0;
    if (p < 0.44) return (p - 0.12) / 0.32;
    if (p < 0.56) return 1.0;
    if (p < 0.88) return 1.0 - (p - 0.56) / 0.32;
    return 0.0;
}

} // namespace

plexa::expected<Mesh, std::string> make_thread(double r_minor, double r_major, double pitch, double turns,
                                               std::size_t segments, std::int32_t source_id) {
    // Non-finite radii, pitch and turns are refused with the same texts.
    if (!std::isfinite(r_minor) || !std::isfinite(r_major) || r_minor <= 1e-5 || r_major <= r_minor + 1e-5)
        return plexa::unexpected(std::string("thread requires 0 < r_minor < r_major"));
    if (!std::isfinite(pitch) || !std::isfinite(turns) || pitch <= 1e-5 || turns <= 0.25)
        return plexa::unexpected(std::string("thread requires pitch > 0 and turns > 0.25"));
    // Eight steps per turn: 3 turns give 24, 0.3 turns are raised from 3 to 8, and beyond 16 turns
    // the cap of 128 spaces the rings further apart.
    const std::size_t steps =
        std::clamp<std::size_t>(saturating_cast<std::size_t>(std::ceil(8.0 * turns)), 8, 128);
    const double len = turns * pitch;
    const double taper = 0.35 * pitch;
    const std::size_t m = std::clamp<std::size_t>(segments, 12, 96);

    Mesh mesh;
    mesh.positions.reserve((steps + 1) * m);
    for (std::size_t t = 0; t <= steps; ++t) {
        const double z = static_cast<double>(t) / static_cast<double>(steps) * len;
        // Zero at both ends and 1 from 0.35 pitch inward, so the first and last rings are plain
        // circles of radius r_minor. On a very short rod the two ramps meet below 1: with 0.3
        // turns the middle reaches only 0.15 / 0.35, about 0.43.
        const double fade = std::min(std::clamp((len - z) / taper, 0.0, 1.0), std::min(z / taper, 1.0));
        for (std::size_t i = 0; i < m; ++i) {
            const double frac = static_cast<double>(i) / static_cast<double>(m);
            const double theta = frac * (2.0 * kPi);
            // One pitch of height moves the profile on by a period and one turn of angle sets it
            // back by one, so the ridge climbs right-handed. The floor below keeps the phase
            // positive: z = 0 and frac = 0.25 give x = -0.25 and phase 0.75.
            const double x = z / pitch - frac;
            double phase = x - std::floor(x);
            // A tiny negative x can round to exactly 1.0, outside the range thread_profile
            // expects.
            if (phase >= 1.0) phase = 0.0;
            const double rho = r_minor + thread_profile(phase) * (r_major - r_minor) * fade;
            mesh.positions.push_back({rho * std::cos(theta), rho * std::sin(theta), z});
        }
    }
    for (std::size_t t = 0; t < steps; ++t) {
        const std::size_t a = t * m, b = (t + 1) * m;
        for (std::size_t i = 0; i < m; ++i) {
            const std::size_t i1 = (i + 1) % m;
            push_face(mesh, {a + i, a + i1, b + i1, b + i}, source_id, "thread");
        }
    }
    VertexIndices bottom, top;
    for (std::size_t i = 0; i < m; ++i) {
        // Reversed so that the bottom cap faces down; the top keeps ring order and faces up, which
        // agrees with the winding of the side quads.
        bottom.push_back(m - 1 - i);
        top.push_back(steps * m + i);
    }
    push_face(mesh, std::move(bottom), source_id, "bottom");
    push_face(mesh, std::move(top), source_id, "top");
    orient_outward(mesh);
    return mesh;
}

plexa::expected<Mesh, std::string> make_gear(std::size_t teeth, double module, double height,
                                             double pressure_angle_deg, double bore, std::int32_t source_id) {
    if (teeth < 4 || teeth > 200)
        return plexa::unexpected(
            fill_message("gear: teeth must be in 4..=200 (got {})", {std::to_string(teeth)}));
    if (!std::isfinite(module) || module <= 1e-6)
        return plexa::unexpected(
            fill_message("gear: module must be finite and > 0 (got {})", {format_plain(module)}));
    if (!std::isfinite(height) || height <= 1e-6)
        return plexa::unexpected(
            fill_message("gear: height must be finite and > 0 (got {})", {format_plain(height)}));
    if (!std::isfinite(pressure_angle_deg) || pressure_angle_deg < 5 || pressure_angle_deg > 45)
        return plexa::unexpected(fill_message("gear: pressure_angle must be in 5..=45 degrees (got {})",
                                              {format_plain(pressure_angle_deg)}));
    if (!std::isfinite(bore) || bore < 0)
        return plexa::unexpected(
            fill_message("gear: bore radius must be finite and >= 0 (got {})", {format_plain(bore)}));

    const double z = static_cast<double>(teeth);
    const double alpha = pressure_angle_deg * kDegToRad;
    // With module 2, 20 teeth and 20 degrees the pitch radius is 20, the root 17.5, the tip 22 and
    // the base circle about 18.79.
    const double rp = module * z / 2;
    const double rf = std::max(rp - 1.25 * module, 0.1 * rp);
    const double ra = rp + module;
    const double rb = rp * std::cos(alpha);
    if (bore > 0 && bore >= rf - 1e-4)
        return plexa::unexpected(
            fill_message("gear: bore radius ({:.4}) must be smaller than root radius ({:.4})",
                         {format_fixed(bore, 4), format_fixed(rf, 4)}));

    // Angle the involute flank has turned by radius r; zero up to the base circle, where the curve
    // starts.
    auto involute = [&](double r) {
        if (!(r > rb)) return 0.0;
        const double beta = std::acos(std::clamp(rb / r, -1.0, 1.0));
        return std::tan(beta) - beta;
    };
    // Half the tooth's angle at the base circle, set so that at the pitch radius it comes to
    // pi/(2z) less a clearance of 0.04/z: for 20 teeth 0.0785 - 0.002 = 0.0765 rad.
    const double psi0 = kPi / (2 * z) - 0.04 * module / (2 * rp) + (std::tan(alpha) - alpha);
    auto half_angle = [&](double r) { return psi0 - involute(r); };
    const double tmin = std::min(0.06 * kPi / z, 0.01);
    const double rs = std::max(rb, rf);

    double u = ra;
    // Teeth narrow outward, so one that gets too thin before ra is cut short. The bisection keeps
    // lo on the side where the half angle is still at least tmin, which is why lo becomes the tip
    // radius.
    if (half_angle(ra) < tmin) {
        double lo = rs, hi = ra;
        for (int i = 0; i < 24; ++i) {
            const double mid = (lo + hi) / 2;
            if (half_angle(mid) >= tmin)
                lo = mid;
            else
                hi = mid;
        }
        u = lo;
    }
    const std::size_t n = teeth < 65 ? 4 : 3;
    std::vector<double> radius(n), half(n);
    for (std::size_t i = 0; i < n; ++i) {
        radius[i] = rs + (static_cast<double>(i) / static_cast<double>(n - 1)) * (u - rs);
        // Neighbouring centre lines are 2·pi/z apart, so the upper bound keeps a gap between
        // teeth.
        half[i] = std::clamp(half_angle(radius[i]), tmin, 0.92 * kPi / z);
    }
    const double d = half[0], e = half[n - 1];
    // The middle points of gap and tip are added only where they stand clear of their neighbours,
    // and the root points only when the flank starts above the root. The 20-tooth example gets all
    // of them: 12 points per tooth, 240 in total.
    const bool gap_point = kPi / z - d > 0.015;
    const bool root_lines = rb - 1e-6 * module > rf;
    const bool tip_point = e > 0.015;

    std::vector<Point2> outline;
    auto at = [&](double r, double phi) { outline.push_back({r * std::cos(phi), r * std::sin(phi)}); };
    // Angles grow from the gap before the tooth to its far flank, so the outline runs
    // counter-clockwise.
    for (std::size_t k = 0; k < teeth; ++k) {
        const double theta = ring_angle(k, teeth);
        if (gap_point) at(rf, theta - kPi / z);
        if (root_lines) at(rf, theta - d);
        for (std::size_t i = 0; i < n; ++i) at(radius[i], theta - half[i]);
        if (tip_point) at(u, theta);
        for (std::size_t i = n; i-- > 0;) at(radius[i], theta + half[i]);
        if (root_lines) at(rf, theta + d);
    }
    if (!(bore > 0)) return make_prism_2d(outline, -height / 2, height / 2, source_id);
    Polygon2 hole;
    // The points lie on the bore radius, so the flats between them come in to about 0.995 of it.
    for (std::size_t k = 0; k < 32; ++k) {
        const double t = ring_angle(k, 32);
        hole.push_back({bore * std::cos(t), bore * std::sin(t)});
    }
    const Polygon2 holes[] = {hole};
    return make_extrude2d(outline, holes, -height / 2, height / 2, source_id);
}

} // namespace plexa
