/*
 * Samples curves at evenly spaced parameters, not at evenly spaced lengths. Each function checks
 * its point count, clamps the number of segments and evaluates every sample from the control
 * points afresh. The final sample is then overwritten with the last control point, so rounding
 * cannot leave the path short of its end.
 */
#include "plexa-core/curves/paths.hpp"

#include <algorithm>
#include <cmath>

namespace plexa {

plexa::expected<std::vector<Vec3>, std::string> bezier_path(std::span<const Vec3> points, std::size_t segs) {
    if (points.size() < 2) return plexa::unexpected(std::string("bezier requires at least 2 control points"));
    if (points.size() > 64) return plexa::unexpected(std::string("bezier exceeds 64 control points"));
    const std::size_t s = std::clamp<std::size_t>(segs, 4, 128);
    std::vector<Vec3> out;
    out.reserve(s + 1);
    std::vector<Vec3> work(points.size());
    for (std::size_t i = 0; i <= s; ++i) {
        const double t = static_cast<double>(i) / static_cast<double>(s);
        // The reduction below overwrites `work`, so each sample starts from a fresh copy. Going
        // upwards in k, work[k + 1] still holds the previous level when it is read.
        std::copy(points.begin(), points.end(), work.begin());
        for (std::size_t remaining = work.size(); remaining > 1; --remaining)
            for (std::size_t k = 0; k + 1 < remaining; ++k) work[k] = work[k] * (1 - t) + work[k + 1] * t;
        out.push_back(work[0]);
    }
    // 0·a + b is b except for a −0 coordinate or an infinite a: the curve ends on its last point.
    out.back() = points.back();
    return out;
}

plexa::expected<std::vector<Vec3>, std::string> nurbs_path(std::span<const Vec3> points,
                                                           std::optional<std::span<const double>> weights,
                                                           std::size_t degree, std::size_t segs) {
    const std::size_t n = points.size();
    if (n < 2) return plexa::unexpected(std::string("nurbs requires at least 2 control points"));
    if (n > 128) return plexa::unexpected(std::string("nurbs exceeds 128 control points"));
    // The degree stays at or below n − 1, so at least one knot span remains.
    const std::size_t p = degree == 0 ? 1 : std::min({degree, n - 1, std::size_t{5}});
    const double spans = n - p == 0 ? 1.0 : static_cast<double>(n - p);
    // For n = 5 and p = 2 the knots are 0 0 0 1/3 2/3 1 1 1; the repeated ends clamp the curve to
    // its end points.
    std::vector<double> knots(n + p + 1);
    for (std::size_t i = 0; i < knots.size(); ++i) {
        if (i <= p)
            knots[i] = 0.0;
        else if (i < n)
            knots[i] = static_cast<double>(i - p) / spans;
        else
            knots[i] = 1.0;
    }
    const std::size_t s = std::clamp<std::size_t>(segs, 4, 128);
    std::vector<double> basis(n);
    std::vector<Vec3> out;
    out.reserve(s + 1);
    for (std::size_t j = 0; j <= s; ++j) {
        // The spans are half-open, so at u = 1 each basis value would be 0. The sample just short
        // of it is replaced at the end.
        const double u = j == s ? 0.999999999999 : static_cast<double>(j) / static_cast<double>(s);
        for (std::size_t i = 0; i < n; ++i) basis[i] = knots[i] <= u && u < knots[i + 1] ? 1.0 : 0.0;
        for (std::size_t k = 1; k <= p; ++k)
            for (std::size_t i = 0; i < n; ++i) {
                double v = 0.0;
                const double d1 = knots[i + k] - knots[i];
                // Repeated knots make a zero-width span, whose term counts as 0 instead of
                // dividing by zero.
                if (std::fabs(d1) > 1e-12) v += (u - knots[i]) / d1 * basis[i];
                // The function past the last one starts at knot 1 and is 0 for u below 1, so
                // leaving it out loses nothing.
                if (i + 1 < n) {
                    const double d2 = knots[i + k + 1] - knots[i + 1];
                    if (std::fabs(d2) > 1e-12) v += (knots[i + k + 1] - u) / d2 * basis[i + 1];
                }
                basis[i] = v;
            }
        Vec3 num{0.0, 0.0, 0.0};
        double den = 0.0;
        for (std::size_t i = 0; i < n; ++i) {
            const double w = weights && i < weights->size() ? std::max((*weights)[i], 1e-6) : 1.0;
            num += points[i] * (w * basis[i]);
            den += w * basis[i];
        }
        out.push_back(std::fabs(den) > 1e-12 ? num / den : points.back());
    }
    out.back() = points.back();
    return out;
}

} // namespace plexa
