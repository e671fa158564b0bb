#include "plexa-core/boolean/inside.hpp"

#include <cmath>

namespace plexa {

namespace {

constexpr ProbeDirection probe(double x, double y, double z) { return {{x, y, z}, {1.0 / x, 1.0 / y, 1.0 / z}}; }

} // namespace

const std::array<ProbeDirection, 3> PROBE_DIRECTIONS = {
    probe(0.7310552815, 0.5178911243, 0.4442371891),
    probe(0.3917284512, 0.8129471638, 0.4309184726),
    probe(0.5521938476, 0.2917463851, 0.7809815432),
};

bool padded_slab_hit(const Vec3& box_min, const Vec3& box_max, const Vec3& origin, const Vec3& inv) {
    double pad = 1e-4;
    if (box_min[0] <= box_max[0] && box_min[1] <= box_max[1] && box_min[2] <= box_max[2])
        pad = max_skip_nan(1e-5 * length(box_max - box_min), 1e-4);
    double t_near = -std::numeric_limits<double>::infinity();
    double t_far = std::numeric_limits<double>::infinity();
    // A NaN term fails both comparisons and is skipped, as fmin/fmax would skip it.
    for (int k = 0; k < 3; ++k) {
        const double lo = (box_min[k] - pad - origin[k]) * inv[k];
        const double hi = (box_max[k] + pad - origin[k]) * inv[k];
        if (lo > t_near) t_near = lo;
        if (hi < t_far) t_far = hi;
    }
    return t_far >= (t_near > 0.0 ? t_near : 0.0);
}

RayHit ray_hits_triangle(const Vec3& origin, const Vec3& dir, const Vec3& a, const Vec3& b, const Vec3& c) {
    const Vec3 e1 = b - a, e2 = c - a;
    const Vec3 h = cross(dir, e2);
    const double det = dot(e1, h);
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
    if (t < 1e-6 || u < 1e-6 || v < 1e-6 || u + v > 0.999999) return RayHit::Ambiguous;
    return RayHit::Hit;
}

double triangle_solid_angle(const SoupTriangle& t, const Vec3& p) {
    const Vec3 a = t.corners[0] - p, b = t.corners[1] - p, c = t.corners[2] - p;
    const double la = length(a), lb = length(b), lc = length(c);
    const double num = dot(a, cross(b, c));
    const double den = la * lb * lc + dot(a, b) * lc + dot(b, c) * la + dot(c, a) * lb;
    return 2.0 * std::atan2(num, den);
}

double winding_number(std::span<const SoupTriangle> triangles, const Vec3& p) {
    double sum = 0.0;
    for (const SoupTriangle& t : triangles) sum += triangle_solid_angle(t, p);
    return sum / 12.566370614359172;
}

bool point_inside_solid(std::span<const SoupTriangle> triangles, const TriangleBvh& tree, const Vec3& p) {
    if (tree.nodes.empty()) return false;
    for (int k = 0; k < 3; ++k)
        if (!(p[k] + 1e-6 >= tree.root_min[k]) || !(p[k] - 1e-6 <= tree.root_max[k])) return false;

    BvhStack stack;
    for (int d = 0; d < 2; ++d) {
        const ProbeDirection& probe = PROBE_DIRECTIONS[d];
        bool parity = false, ambiguous = false;
        stack.clear();
        stack.push_back(0);
        while (!stack.empty() && !ambiguous) {
            const BvhNode& node = tree.nodes[stack.back()];
            stack.pop_back();
            if (!padded_slab_hit(node.box_min, node.box_max, p, probe.inv)) continue;
            if (node.count == 0) {
                stack.push_back(node.first_or_left);
                stack.push_back(node.right);
                continue;
            }
            for (std::uint32_t j = node.first_or_left; j < node.first_or_left + node.count; ++j) {
                const SoupTriangle& t = triangles[tree.tri_order[j]];
                if (!padded_slab_hit(t.box_min, t.box_max, p, probe.inv)) continue;
                const RayHit r = ray_hits_triangle(p, probe.dir, t.corners[0], t.corners[1], t.corners[2]);
                if (r == RayHit::Hit) {
                    parity = !parity;
                } else if (r == RayHit::Ambiguous) {
                    ambiguous = true;
                    break;
                }
            }
        }
        if (!ambiguous) return parity;
    }
    return std::abs(winding_number(triangles, p)) > 0.5;
}

} // namespace plexa
