/*
 * Decides whether a point lies inside a closed set of triangles from the parity of the triangles a
 * ray from it passes through. A query walks the tree, prunes boxes with a padded slab test and has
 * each remaining triangle report hit, miss or ambiguous; one ambiguous report discards that
 * direction and the next starts afresh. When both directions are spoiled, the summed solid angles
 * decide. The tester answers its early queries by the same walk with remembered paddings, then
 * switches to one grid per direction, where a whole ray projects to a single point and one cell
 * holds its candidates.
 */
#include "plexa-core/boolean/inside.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

namespace plexa {

namespace {

constexpr ProbeDirection probe(double x, double y, double z) { return {{x, y, z}, {1.0 / x, 1.0 / y, 1.0 / z}}; }

} // namespace

const std::array<ProbeDirection, 3> PROBE_DIRECTIONS = {
    probe(0.7310552815, 0.5178911243, 0.4442371891),
    probe(0.3917284512, 0.8129471638, 0.4309184726),
    probe(0.5521938476, 0.2917463851, 0.7809815432),
};

namespace {

// The relative term takes over once the diagonal exceeds 10: a diagonal of 100 gives 1e-3, while 5
// would give 5e-5 and is raised to 1e-4. The padding also gives a flat box some thickness, so that
// an axis-aligned triangle is not lost to rounding. A NaN bound fails the comparisons and ends at
// the fixed value.
double slab_pad(const Vec3& box_min, const Vec3& box_max) {
    if (box_min[0] <= box_max[0] && box_min[1] <= box_max[1] && box_min[2] <= box_max[2])
        return max_skip_nan(1e-5 * length(box_max - box_min), 1e-4);
    return 1e-4;
}

bool slab_hit(const Vec3& box_min, const Vec3& box_max, double pad, const Vec3& origin, const Vec3& inv) {
    double t_near = -std::numeric_limits<double>::infinity();
    double t_far = std::numeric_limits<double>::infinity();
    // A NaN term fails both comparisons and is skipped, as fmin/fmax would skip it.
    for (int k = 0; k < 3; ++k) {
        // The minimum face is taken as the entry and the maximum face as the exit without a swap,
        // which holds only because every direction component is positive. A direction with a
        // negative component would need the two exchanged.
        const double lo = (box_min[k] - pad - origin[k]) * inv[k];
        const double hi = (box_max[k] + pad - origin[k]) * inv[k];
        if (lo > t_near) t_near = lo;
        if (hi < t_far) t_far = hi;
    }
    // Clamping the entry to 0 drops boxes behind the origin: with a padded interval of 0 to 1, an
    // origin at 3 and an inverse of 2, the exit is at -4 and the test fails. An origin within the
    // box passes.
    return t_far >= (t_near > 0.0 ? t_near : 0.0);
}

// The bin of coordinate x along an axis of `count` cells from x0; rectangles and points beyond
// the last cell fall into it. (x is never below x0, so truncation is the floor.)
std::uint32_t cell_index(double x, double x0, double inv_cell, std::uint32_t count) {
    const double c = (x - x0) * inv_cell;
    // The negated comparison sends NaN to cell 0 as well, and the upper bound is tested before the
    // cast, so the conversion never sees a value out of range. For example, 7.5 from 0 with an
    // inverse cell of 0.5 gives 3.75, cell 3, or cell 2 when there are only three cells.
    if (!(c > 0.0)) return 0;
    if (c >= static_cast<double>(count - 1)) return count - 1;
    return static_cast<std::uint32_t>(c);
}

} // namespace

bool padded_slab_hit(const Vec3& box_min, const Vec3& box_max, const Vec3& origin, const Vec3& inv) {
    return slab_hit(box_min, box_max, slab_pad(box_min, box_max), origin, inv);
}

RayHit ray_hits_triangle(const Vec3& origin, const Vec3& dir, const Vec3& a, const Vec3& b, const Vec3& c) {
    const Vec3 e1 = b - a, e2 = c - a;
    const Vec3 h = cross(dir, e2);
    const double det = dot(e1, h);
    // The determinant vanishes when the ray runs parallel to the plane or the triangle has almost
    // no area. Only the distance to the plane is checked here, not whether the ray reaches the
    // triangle, so callers run the slab test first. A triangle without a usable normal gets a zero
    // one, hence distance 0 and Ambiguous.
    if (std::abs(det) < 1e-11) {
        Vec3 n = cross(e1, e2);
        const double len = length(n);
        n = len > 1e-15 ? n / len : Vec3{0.0, 0.0, 0.0};
        return std::abs(dot(n, origin - a)) < 1e-7 ? RayHit::Ambiguous : RayHit::Miss;
    }
    const double inv = 1.0 / det;
    const Vec3 s = origin - a;
    const double u = dot(s, h) * inv;
    if (u < -1e-6 || u > 1.000001) return RayHit::Miss;
    const Vec3 q = cross(s, e1);
    const double v = dot(dir, q) * inv;
    if (v < -1e-6 || u + v > 1.000001) return RayHit::Miss;
    const double t = dot(e2, q) * inv;
    if (t < -1e-6) return RayHit::Miss;
    // Within 1e-6 of an edge the neighbour sharing it may count the same crossing too, or neither
    // may, and either would flip the parity wrongly; an origin this close to the surface is
    // equally undecided. So u = 5e-7 survives the rejections above but is ambiguous, while u = v =
    // 0.3 with t = 2 is a hit.
    if (t < 1e-6 || u < 1e-6 || v < 1e-6 || u + v > 0.999999) return RayHit::Ambiguous;
    return RayHit::Hit;
}

// The result is signed: positive when the corners run counter-clockwise seen from the side away
// from p, as they do for an outward triangle seen from inside. Using atan2 rather than a quotient
// keeps the angle right when the denominator is negative, that is for a triangle covering more
// than a hemisphere's half angle of π.
double triangle_solid_angle(const SoupTriangle& t, const Vec3& p) {
    const Vec3 a = t.corners[0] - p, b = t.corners[1] - p, c = t.corners[2] - p;
    const double la = length(a), lb = length(b), lc = length(c);
    const double num = dot(a, cross(b, c));
    const double den = la * lb * lc + dot(a, b) * lc + dot(b, c) * la + dot(c, a) * lb;
    return 2.0 * std::atan2(num, den);
}

// At the centre of an outward cube each of the six faces covers 4π/6, so the sum is 4π and the
// result 1. Every triangle is visited, which makes this far dearer than a tree walk on a large
// soup.
double winding_number(std::span<const SoupTriangle> triangles, const Vec3& p) {
    double sum = 0.0;
    for (const SoupTriangle& t : triangles) sum += triangle_solid_angle(t, p);
    return sum / 12.566370614359172;
}

namespace {

// The ray walks of point_inside_solid; node_pad(i) and tri_pad(i) give the slab padding of node
// i and of triangle i (computed on the spot, or remembered by a caller that walks many times).
// The parity of the first direction without an ambiguous hit, or nothing.
template <class NodePad, class TriPad>
std::optional<bool> walk_rays(std::span<const SoupTriangle> triangles, const TriangleBvh& tree, const Vec3& p,
                              const NodePad& node_pad, const TriPad& tri_pad) {
    // No triangles means no crossings, which is a definite even parity and not an undecided one.
    if (tree.nodes.empty()) return false;
    BvhStack stack;
    for (int d = 0; d < 2; ++d) {
        const ProbeDirection& probe = PROBE_DIRECTIONS[d];
        bool parity = false, ambiguous = false;
        stack.clear();
        stack.push_back(0);
        while (!stack.empty() && !ambiguous) {
            const std::uint32_t ni = stack.back();
            const BvhNode& node = tree.nodes[ni];
            stack.pop_back();
            if (!slab_hit(node.box_min, node.box_max, node_pad(ni), p, probe.inv)) continue;
            if (node.count == 0) {
                stack.push_back(node.first_or_left);
                stack.push_back(node.right);
                continue;
            }
            for (std::uint32_t j = node.first_or_left; j < node.first_or_left + node.count; ++j) {
                const std::uint32_t ti = tree.tri_order[j];
                const SoupTriangle& t = triangles[ti];
                if (!slab_hit(t.box_min, t.box_max, tri_pad(ti), p, probe.inv)) continue;
                const RayHit r = ray_hits_triangle(p, probe.dir, t.corners[0], t.corners[1], t.corners[2]);
                if (r == RayHit::Hit) {
                    parity = !parity;
                } else if (r == RayHit::Ambiguous) {
                    // The flag also ends the outer loop. The parity gathered so far is worthless,
                    // because it is unknown whether this triangle counts.
                    ambiguous = true;
                    break;
                }
            }
        }
        if (!ambiguous) return parity;
    }
    return std::nullopt;
}

// The comparisons are negated so that a NaN coordinate counts as outside. The slack keeps points
// on the boundary for the rays to decide: with a root from 0 to 1, 1.0000005 still goes on.
bool outside_root(const TriangleBvh& tree, const Vec3& p) {
    for (int k = 0; k < 3; ++k)
        if (!(p[k] + 1e-6 >= tree.root_min[k]) || !(p[k] - 1e-6 <= tree.root_max[k])) return true;
    return false;
}

template <class NodePad, class TriPad>
bool walk_inside(std::span<const SoupTriangle> triangles, const TriangleBvh& tree, const Vec3& p,
                 const NodePad& node_pad, const TriPad& tri_pad) {
    if (tree.nodes.empty() || outside_root(tree, p)) return false;
    if (const auto parity = walk_rays(triangles, tree, p, node_pad, tri_pad)) return *parity;
    // The absolute value makes the answer the same for a soup whose triangles all face inward,
    // where the sum is about -1.
    return std::abs(winding_number(triangles, p)) > 0.5;
}

} // namespace

std::optional<bool> ray_parity(std::span<const SoupTriangle> triangles, const TriangleBvh& tree, const Vec3& p) {
    return walk_rays(
        triangles, tree, p, [&](std::uint32_t i) { return slab_pad(tree.nodes[i].box_min, tree.nodes[i].box_max); },
        [&](std::uint32_t i) { return slab_pad(triangles[i].box_min, triangles[i].box_max); });
}

double padded_slab_margin(const Vec3& box_min, const Vec3& box_max) { return slab_pad(box_min, box_max); }

bool point_inside_solid(std::span<const SoupTriangle> triangles, const TriangleBvh& tree, const Vec3& p) {
    return walk_inside(
        triangles, tree, p, [&](std::uint32_t i) { return slab_pad(tree.nodes[i].box_min, tree.nodes[i].box_max); },
        [&](std::uint32_t i) { return slab_pad(triangles[i].box_min, triangles[i].box_max); });
}

// The span and the tree are referred to, not copied, so both must outlive the tester. They must
// also stay unchanged, since paddings and grids are computed once and not refreshed.
InsideTester::InsideTester(std::span<const SoupTriangle> triangles, const TriangleBvh& tree)
    : triangles_(triangles), tree_(tree) {}

void InsideTester::prepare() {
    prepared_ = true;
    node_pad_.resize(tree_.nodes.size());
    for (std::size_t i = 0; i < tree_.nodes.size(); ++i) node_pad_[i] = slab_pad(tree_.nodes[i].box_min, tree_.nodes[i].box_max);
    pad_.resize(triangles_.size());
    for (std::size_t i = 0; i < triangles_.size(); ++i) {
        const SoupTriangle& t = triangles_[i];
        // One non-finite coordinate clears the flag for good and keeps every query on the tree
        // walk: the grid's extent would otherwise become infinite or NaN, and its cell counts
        // could not be converted to integers.
        for (int k = 0; k < 3; ++k)
            finite_ = finite_ && std::isfinite(t.box_min[k]) && std::isfinite(t.box_max[k]) &&
                      std::isfinite(t.corners[0][k]) && std::isfinite(t.corners[1][k]) && std::isfinite(t.corners[2][k]);
        pad_[i] = slab_pad(t.box_min, t.box_max);
    }
}

void InsideTester::build(int d) {
    Bins& g = bins_[d];
    g.built = true;
    const Vec3& dir = PROBE_DIRECTIONS[d].dir;
    // Both axes are perpendicular to the direction, so every point of a ray has the same u and v
    // as its origin. That is why a query needs to read only one cell.
    g.e1 = normalized_or_zero(cross(dir, Vec3{0.0, 0.0, 1.0}));
    g.e2 = normalized_or_zero(cross(dir, g.e1));
    // The dot product of a box's half extents with the absolute axis is half the width of its
    // projection on that axis.
    const Vec3 a1{std::abs(g.e1[0]), std::abs(g.e1[1]), std::abs(g.e1[2])};
    const Vec3 a2{std::abs(g.e2[0]), std::abs(g.e2[1]), std::abs(g.e2[2])};
    const std::size_t n = triangles_.size();
    // The rectangle of the plane that a ray must cross to get anything but a miss. A triangle
    // facing the ray (not within about 0.06° of parallel) reports a hit or an ambiguity only
    // within 1e-6 of its barycentric range, so its projected corners widened by that much do; a
    // triangle nearly parallel to the ray is ambiguous for any ray near its plane that passes the
    // padded slab test, so its padded box's projection is taken. Both widened well beyond any
    // rounding.
    std::vector<std::array<double, 4>> rect(n);
    double umin = std::numeric_limits<double>::infinity(), vmin = umin, umax = -umin, vmax = -umin;
    for (std::size_t i = 0; i < n; ++i) {
        const SoupTriangle& t = triangles_[i];
        const Vec3 e1 = t.corners[1] - t.corners[0], e2 = t.corners[2] - t.corners[0];
        const Vec3 nrm = cross(e1, e2);
        const double facing = std::abs(dot(dir, nrm));
        // This product has the magnitude of the determinant in the ray test, so requiring more
        // than 1e-9 keeps such a triangle clear of the parallel branch below 1e-11, which the
        // narrow rectangle would not cover.
        if (facing > 1e-3 * length(dir) * length(nrm) && facing > 1e-9) {
            // A barycentric overshoot of 1e-6 moves the point by that fraction of an edge; twice
            // that is allowed, so two edges of length 10 give 4e-5.
            const double margin = 2e-6 * (length(e1) + length(e2));
            double lo_u = std::numeric_limits<double>::infinity(), lo_v = lo_u, hi_u = -lo_u, hi_v = -lo_u;
            for (const Vec3& c : t.corners) {
                const double u = dot(c, g.e1), v = dot(c, g.e2);
                lo_u = std::min(lo_u, u);
                hi_u = std::max(hi_u, u);
                lo_v = std::min(lo_v, v);
                hi_v = std::max(hi_v, v);
            }
            const double mu = margin + 1e-9 * (1.0 + std::abs(lo_u) + std::abs(hi_u));
            const double mv = margin + 1e-9 * (1.0 + std::abs(lo_v) + std::abs(hi_v));
            rect[i] = {lo_u - mu, hi_u + mu, lo_v - mv, hi_v + mv};
        } else {
            const Vec3 c = (t.box_min + t.box_max) * 0.5;
            const Vec3 h = (t.box_max - t.box_min) * 0.5 + Vec3{pad_[i], pad_[i], pad_[i]};
            const double uc = dot(c, g.e1), vc = dot(c, g.e2), uh = dot(h, a1), vh = dot(h, a2);
            const double mu = 1e-9 * (1.0 + std::abs(uc) + uh), mv = 1e-9 * (1.0 + std::abs(vc) + vh);
            rect[i] = {uc - uh - mu, uc + uh + mu, vc - vh - mv, vc + vh + mv};
        }
        umin = std::min(umin, rect[i][0]);
        umax = std::max(umax, rect[i][1]);
        vmin = std::min(vmin, rect[i][2]);
        vmax = std::max(vmax, rect[i][3]);
    }
    // Cells about twice a triangle's width: few cells per triangle, few triangles per cell.
    const double area = (umax - umin) * (vmax - vmin);
    // For an area of 100 by 100 and 2500 triangles the cell is 2 · sqrt(4) = 4 wide, giving 25 by
    // 25 cells. The lower bound keeps the inverse finite when the area is zero.
    const double cell = std::max(2.0 * std::sqrt(area / static_cast<double>(std::max<std::size_t>(n, 1))), 1e-12);
    g.inv_cell = 1.0 / cell;
    g.u0 = umin;
    g.v0 = vmin;
    // The fraction is cut off and the count capped, so the last cell of an axis takes whatever
    // lies beyond it; it may be wider than the rest.
    g.nu = static_cast<std::uint32_t>(std::clamp((umax - umin) * g.inv_cell, 1.0, 4096.0));
    g.nv = static_cast<std::uint32_t>(std::clamp((vmax - vmin) * g.inv_cell, 1.0, 4096.0));
    g.u1 = umax;
    g.v1 = vmax;
    auto cell_of = [&](double x, double x0, std::uint32_t count) { return cell_index(x, x0, g.inv_cell, count); };
    g.first.assign(static_cast<std::size_t>(g.nu) * g.nv + 1, 0);
    // The first pass counts entries one slot ahead, the second places them. With counts 2, 0, 3
    // the sums give starts 0, 2, 2, 5; filling moves them to 2, 2, 5, 5, and the shift restores 0,
    // 2, 2, 5. A triangle may be in several cells but only once in each, so a query cannot count
    // it twice.
    for (int fill = 0; fill < 2; ++fill) {
        for (std::size_t i = 0; i < n; ++i) {
            const std::uint32_t iu0 = cell_of(rect[i][0], g.u0, g.nu), iu1 = cell_of(rect[i][1], g.u0, g.nu);
            const std::uint32_t iv0 = cell_of(rect[i][2], g.v0, g.nv), iv1 = cell_of(rect[i][3], g.v0, g.nv);
            for (std::uint32_t iv = iv0; iv <= iv1; ++iv)
                for (std::uint32_t iu = iu0; iu <= iu1; ++iu) {
                    const std::size_t cellno = static_cast<std::size_t>(iv) * g.nu + iu;
                    if (fill == 0) ++g.first[cellno + 1];
                    else g.items[g.first[cellno]++] = static_cast<std::uint32_t>(i);
                }
        }
        if (fill == 0) {
            for (std::size_t c = 1; c < g.first.size(); ++c) g.first[c] += g.first[c - 1];
            g.items.resize(g.first.back());
        } else {
            // The fill advanced every start to the next cell's; shift them back.
            for (std::size_t c = g.first.size() - 1; c > 0; --c) g.first[c] = g.first[c - 1];
            g.first[0] = 0;
        }
    }
}

bool InsideTester::inside(const Vec3& p) {
    // Binning costs about as much as a few thousand tree walks, so the first queries walk.
    if (!prepared_) prepare();
    // With 16000 triangles the first 64 + 1000 queries walk the tree, and the grid is built only
    // if more follow.
    if (!finite_ || queries_++ < 64 + triangles_.size() / 16)
        return walk_inside(
            triangles_, tree_, p, [&](std::uint32_t i) { return node_pad_[i]; }, [&](std::uint32_t i) { return pad_[i]; });
    if (tree_.nodes.empty()) return false;
    // The same bounds as for the tree walk, so that the answer for a point near the root box does
    // not depend on which road serves it.
    for (int k = 0; k < 3; ++k)
        if (!(p[k] + 1e-6 >= tree_.root_min[k]) || !(p[k] - 1e-6 <= tree_.root_max[k])) return false;
    for (int d = 0; d < 2; ++d) {
        // The second grid is built only once some query finds the first direction ambiguous.
        if (!bins_[d].built) build(d);
        const Bins& g = bins_[d];
        const ProbeDirection& probe = PROBE_DIRECTIONS[d];
        const double u = dot(p, g.e1), v = dot(p, g.e2);
        // A point beyond every rectangle gets nothing but misses: parity false, nothing ambiguous.
        if (!(u >= g.u0 && u <= g.u1 && v >= g.v0 && v <= g.v1)) return false;
        const std::size_t cellno = static_cast<std::size_t>(cell_index(v, g.v0, g.inv_cell, g.nv)) * g.nu +
                                   cell_index(u, g.u0, g.inv_cell, g.nu);
        bool parity = false, ambiguous = false;
        for (std::uint32_t j = g.first[cellno]; j < g.first[cellno + 1] && !ambiguous; ++j) {
            const std::uint32_t i = g.items[j];
            const SoupTriangle& t = triangles_[i];
            // Sharing a cell does not mean the ray meets the box. Without this test a nearly
            // parallel triangle elsewhere along the ray could report Ambiguous merely because its
            // plane passes close to the point.
            if (!slab_hit(t.box_min, t.box_max, pad_[i], p, probe.inv)) continue;
            const RayHit r = ray_hits_triangle(p, probe.dir, t.corners[0], t.corners[1], t.corners[2]);
            if (r == RayHit::Hit) parity = !parity;
            else if (r == RayHit::Ambiguous) ambiguous = true;
        }
        if (!ambiguous) return parity;
    }
    return std::abs(winding_number(triangles_, p)) > 0.5;
}

} // namespace plexa
