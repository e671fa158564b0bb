/*
 * Builds a solid by stacking rings of equally many vertices and joining neighbours with quads.
 * Each section, taken in order of height, passes through resample, which evens out the spacing and
 * fixes the winding, and then align_to_x, which fixes the starting sample. The shared count,
 * winding and start let vertex j of one ring be joined directly to vertex j of the next.
 */
#include "plexa-core/primitives/loft.hpp"

#include <algorithm>
#include <cmath>

#include "plexa-core/determinism.hpp"
#include "plexa-core/format.hpp"
#include "plexa-core/message.hpp"
#include "plexa-core/volume.hpp"

namespace plexa {
namespace {

// S samples evenly spaced along the closed, counter-clockwise profile, starting at its first point.
plexa::expected<std::vector<Point2>, std::string> resample(std::vector<Point2> p, std::size_t count) {
    if (p.size() < 3) return plexa::unexpected(std::string("loft profile requires at least 3 2D points"));
    if (shoelace_sum(p) < 0) std::reverse(p.begin(), p.end());
    const std::size_t m = p.size();
    // c[j] is the length of the outline from the first point to point j, and c[m] includes the
    // closing edge. A 1 by 1 square gives 0, 1, 2, 3, 4, so 8 samples fall at 0, 0.5, 1 and so on.
    std::vector<double> c(m + 1, 0.0);
    for (std::size_t j = 0; j < m; ++j) {
        const Point2& a = p[j];
        const Point2& b = p[(j + 1) % m];
        c[j + 1] = c[j] + std::hypot(b[0] - a[0], b[1] - a[1]);
    }
    const double total = c[m];
    // Written as a negated comparison so that a NaN length is refused too.
    if (!(total >= 1e-9)) return plexa::unexpected(std::string("loft profile has zero perimeter"));
    std::vector<Point2> out;
    out.reserve(count);
    std::size_t f = 0;
    for (std::size_t g = 0; g < count; ++g) {
        const double tg = static_cast<double>(g) * total / static_cast<double>(count);
        // Targets only grow, so the search resumes at the current segment. The bound l < m keeps f
        // at m - 1 or less even if rounding puts a target past the end.
        std::size_t l = f + 1;
        while (l < m && tg > c[l]) ++l;
        f = l - 1;
        const double seg = c[f + 1] - c[f];
        // A segment of almost no length, as repeated points give, uses its start instead of
        // dividing by zero.
        const double t = seg > 1e-12 ? (tg - c[f]) / seg : 0.0;
        const Point2& a = p[f];
        const Point2& b = p[(f + 1) % m];
        out.push_back({a[0] + t * (b[0] - a[0]), a[1] + t * (b[1] - a[1])});
    }
    return out;
}

// Rotates the samples so that the one whose direction from the centroid is nearest +X comes first.
void align_to_x(std::vector<Point2>& s) {
    double cx = 0, cy = 0;
    for (const Point2& q : s) {
        cx += q[0];
        cy += q[1];
    }
    cx /= static_cast<double>(s.size());
    cy /= static_cast<double>(s.size());
    std::size_t best = 0;
    double best_angle = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        // The absolute angle treats both sides of +X alike; on a tie the earlier sample is kept.
        const double a = std::fabs(std::atan2(s[i][1] - cy, s[i][0] - cx));
        if (i == 0 || a < best_angle) {
            best = i;
            best_angle = a;
        }
    }
    std::rotate(s.begin(), s.begin() + static_cast<std::ptrdiff_t>(best), s.end());
}

} // namespace

plexa::expected<Mesh, std::string> make_loft(std::span<const LoftSection> sections, std::size_t samples,
                                             std::int32_t source_id) {
    if (sections.size() < 2)
        return plexa::unexpected(std::string("loft requires at least 2 (z, profile) sections"));
    for (const LoftSection& s : sections)
        if (!std::isfinite(s.z))
            return plexa::unexpected(
                fill_message("loft section height must be finite (got {})", {format_plain(s.z)}));
    const std::size_t count = std::clamp<std::size_t>(samples, 8, 128);
    std::vector<const LoftSection*> order;
    for (const LoftSection& s : sections) order.push_back(&s);
    std::stable_sort(order.begin(), order.end(),
                     [](const LoftSection* a, const LoftSection* b) { return total_order_less(a->z, b->z); });

    Mesh m;
    m.positions.reserve(order.size() * count);
    for (const LoftSection* sec : order) {
        auto ring = resample(sec->profile, count);
        if (!ring) return plexa::unexpected(std::move(ring).error());
        align_to_x(*ring);
        for (const Point2& q : *ring) m.positions.push_back({q[0], q[1], sec->z});
    }
    for (std::size_t r = 0; r + 1 < order.size(); ++r) {
        const std::size_t a = r * count, b = (r + 1) * count;
        for (std::size_t j = 0; j < count; ++j) {
            const std::size_t j1 = (j + 1) % count;
            push_face(m, {a + j, a + j1, b + j1, b + j}, source_id, "loft");
        }
    }
    VertexIndices bottom, top;
    const std::size_t last = (order.size() - 1) * count;
    for (std::size_t j = 0; j < count; ++j) {
        // The bottom runs backwards to face down while the top runs forwards: with 2 sections of 8
        // samples they are 7 down to 0 and 8 up to 15.
        bottom.push_back(count - 1 - j);
        top.push_back(last + j);
    }
    push_face(m, std::move(bottom), source_id, "bottom");
    push_face(m, std::move(top), source_id, "top");
    orient_outward(m);
    return m;
}

} // namespace plexa
