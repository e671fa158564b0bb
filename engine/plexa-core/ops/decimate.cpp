#include "plexa-core/ops/decimate.hpp"

#include <algorithm>
#include <cmath>
#include <queue>
#include <unordered_set>
#include <vector>

#include "plexa-core/determinism.hpp"
#include "plexa-core/face_geometry.hpp"
#include "plexa-core/volume.hpp"

namespace plexa {

namespace {

constexpr std::string_view kEmpty = "decimate: empty mesh";
constexpr double kDetMin = 1e-8;
constexpr double kBoxSlack = 0.25;
constexpr double kMinNormal = 1e-12;
constexpr double kMinFoldCosine = 0.25;

struct WorkTriangle {
    std::array<std::size_t, 3> v;
    std::uint16_t material_index;
    FaceTags tags;
    bool contains(std::size_t x) const { return v[0] == x || v[1] == x || v[2] == x; }
};

struct Candidate {
    double cost;
    std::size_t keep, drop;
    Vec3 position;
    std::uint32_t keep_stamp, drop_stamp;
};

// std::priority_queue pops its largest element, so "a < b" means b comes out first: the smaller
// cost, then the larger keep, then the larger drop.
struct ComesOutLater {
    bool operator()(const Candidate& a, const Candidate& b) const {
        if (const int c = total_order_compare(a.cost, b.cost); c != 0) return c > 0;
        if (a.keep != b.keep) return a.keep < b.keep;
        return a.drop < b.drop;
    }
};

struct PairHash {
    std::size_t operator()(const std::pair<std::size_t, std::size_t>& p) const {
        std::uint64_t h = static_cast<std::uint64_t>(p.first) * 0x9E3779B97F4A7C15ull;
        h ^= static_cast<std::uint64_t>(p.second) + 0x7F4A7C159E3779B9ull + (h << 6) + (h >> 2);
        return static_cast<std::size_t>(h);
    }
};

double non_negative(double e) { return e > 0.0 ? e : 0.0; }  // NaN counts as 0

void push_unique(std::vector<std::size_t>& list, std::size_t x) {
    if (std::find(list.begin(), list.end(), x) == list.end()) list.push_back(x);
}

class Decimator {
public:
    Decimator(std::vector<Vec3> positions, std::vector<WorkTriangle> triangles)
        : pos_(std::move(positions)), tris_(std::move(triangles)), quadric_(pos_.size()),
          vertex_alive_(pos_.size(), 1), stamp_(pos_.size(), 0), vertex_tris_(pos_.size()),
          tri_alive_(tris_.size(), 1), alive_count_(tris_.size()) {}

    void build_quadrics() {
        for (std::size_t t = 0; t < tris_.size(); ++t) {
            const auto& v = tris_[t].v;
            const Vec3 n = cross(pos_[v[1]] - pos_[v[0]], pos_[v[2]] - pos_[v[0]]);
            const double len = length(n);
            if (len > kMinNormal) {
                const Vec3 u = n / len;
                const double w = std::max(std::sqrt(len / 2.0), 1e-4);
                const std::array<double, 4> pl{w * u[0], w * u[1], w * u[2], -w * dot(u, pos_[v[0]])};
                Quadric q;
                q.q = {pl[0] * pl[0], pl[0] * pl[1], pl[0] * pl[2], pl[0] * pl[3], pl[1] * pl[1],
                       pl[1] * pl[2], pl[1] * pl[3], pl[2] * pl[2], pl[2] * pl[3], pl[3] * pl[3]};
                for (std::size_t c : v) quadric_[c] += q;
            }
            for (std::size_t c : v) vertex_tris_[c].push_back(t);
        }
    }

    void run(std::uint64_t target) {
        std::unordered_set<std::pair<std::size_t, std::size_t>, PairHash> seen;
        seen.reserve(tris_.size() * 2);
        for (const WorkTriangle& t : tris_)
            for (int e = 0; e < 3; ++e) {
                std::size_t a = t.v[e], b = t.v[(e + 1) % 3];
                if (a > b) std::swap(a, b);
                if (seen.insert({a, b}).second) push(a, b);
            }
        while (alive_count_ > target && !queue_.empty()) {
            const Candidate c = queue_.top();
            queue_.pop();
            if (!vertex_alive_[c.keep] || !vertex_alive_[c.drop] || stamp_[c.keep] != c.keep_stamp ||
                stamp_[c.drop] != c.drop_stamp)
                continue;
            if (!link_condition(c.keep, c.drop) || folds(c)) continue;
            apply(c);
        }
    }

    Mesh output(const Mesh& input, std::int32_t source_id) const {
        Mesh out;
        out.materials = clone_materials(input.materials);
        std::vector<std::size_t> remap(pos_.size(), kUnset);
        for (std::size_t t = 0; t < tris_.size(); ++t) {
            if (!tri_alive_[t]) continue;
            VertexIndices vi;
            for (std::size_t c : tris_[t].v) {
                if (remap[c] == kUnset) {
                    remap[c] = out.positions.size();
                    out.positions.push_back(pos_[c]);
                }
                vi.push_back(remap[c]);
            }
            const std::size_t f = push_face(out, std::move(vi), source_id);
            out.faces[f].tags = tris_[t].tags;
            out.faces[f].material_index = tris_[t].material_index;
        }
        if (!out.faces.empty() && mesh_signed_volume(out) < 0.0) flip_faces(out);
        return out;
    }

private:
    static constexpr std::size_t kUnset = static_cast<std::size_t>(-1);

    void push(std::size_t a, std::size_t b) {
        Quadric q = quadric_[a];
        q += quadric_[b];
        const CollapseTarget t = evaluate_collapse(q, pos_[a], pos_[b], kDetMin, kBoxSlack);
        queue_.push({t.cost, a, b, t.position, stamp_[a], stamp_[b]});
    }

    std::vector<std::size_t> neighbours(std::size_t v, std::size_t other, std::size_t* shared) const {
        std::vector<std::size_t> out;
        for (std::size_t t : vertex_tris_[v]) {
            if (!tri_alive_[t]) continue;
            if (shared && tris_[t].contains(other)) ++*shared;
            for (std::size_t c : tris_[t].v)
                if (c != v) push_unique(out, c);
        }
        return out;
    }

    bool link_condition(std::size_t keep, std::size_t drop) const {
        std::size_t shared = 0;
        const auto nk = neighbours(keep, drop, &shared);
        if (shared != 2) return false;
        const auto nd = neighbours(drop, keep, nullptr);
        std::size_t common[2];
        std::size_t count = 0;
        for (std::size_t x : nk) {
            if (x == drop || std::find(nd.begin(), nd.end(), x) == nd.end()) continue;
            if (count < 2) common[count] = x;
            ++count;
        }
        if (count != 2) return false;
        auto has_both = [&](std::size_t v) {
            for (std::size_t t : vertex_tris_[v])
                if (tri_alive_[t] && tris_[t].contains(common[0]) && tris_[t].contains(common[1])) return true;
            return false;
        };
        return !(has_both(keep) && has_both(drop));
    }

    bool folds(const Candidate& c) const {
        for (std::size_t v : {c.keep, c.drop})
            for (std::size_t t : vertex_tris_[v]) {
                if (!tri_alive_[t]) continue;
                const WorkTriangle& tri = tris_[t];
                if (tri.contains(c.keep) && tri.contains(c.drop)) continue;
                Vec3 p[3], q[3];
                for (int k = 0; k < 3; ++k) {
                    p[k] = pos_[tri.v[k]];
                    q[k] = (tri.v[k] == c.keep || tri.v[k] == c.drop) ? c.position : p[k];
                }
                const Vec3 n_old = cross(p[1] - p[0], p[2] - p[0]);
                const double l_old = length(n_old);
                if (l_old < kMinNormal) continue;
                const Vec3 n_new = cross(q[1] - q[0], q[2] - q[0]);
                const double l_new = length(n_new);
                if (l_new < kMinNormal || dot(n_old, n_new) / (l_old * l_new) < kMinFoldCosine) return true;
            }
        return false;
    }

    void apply(const Candidate& c) {
        pos_[c.keep] = c.position;
        quadric_[c.keep] += quadric_[c.drop];
        ++stamp_[c.keep];
        vertex_alive_[c.drop] = 0;
        std::vector<std::size_t> moved = std::move(vertex_tris_[c.drop]);
        vertex_tris_[c.drop].clear();
        auto& keep_list = vertex_tris_[c.keep];
        for (std::size_t t : moved) {
            if (!tri_alive_[t]) continue;
            WorkTriangle& tri = tris_[t];
            if (tri.contains(c.keep)) {
                tri_alive_[t] = 0;
                if (alive_count_ > 0) --alive_count_;
            } else {
                for (std::size_t& x : tri.v)
                    if (x == c.drop) x = c.keep;
                keep_list.push_back(t);
            }
        }
        std::erase_if(keep_list, [&](std::size_t t) { return !tri_alive_[t]; });
        std::vector<std::size_t> ring;
        for (std::size_t t : keep_list)
            for (std::size_t x : tris_[t].v)
                if (x != c.keep && vertex_alive_[x]) push_unique(ring, x);
        for (std::size_t x : ring) push(std::min(c.keep, x), std::max(c.keep, x));
    }

    std::vector<Vec3> pos_;
    std::vector<WorkTriangle> tris_;
    std::vector<Quadric> quadric_;
    std::vector<std::uint8_t> vertex_alive_;
    std::vector<std::uint32_t> stamp_;
    std::vector<std::vector<std::size_t>> vertex_tris_;
    std::vector<std::uint8_t> tri_alive_;
    std::uint64_t alive_count_;
    std::priority_queue<Candidate, std::vector<Candidate>, ComesOutLater> queue_;
};

} // namespace

double Quadric::error(const Vec3& p) const {
    const double x = p[0], y = p[1], z = p[2];
    return q[0] * x * x + 2 * q[1] * x * y + 2 * q[2] * x * z + 2 * q[3] * x + q[4] * y * y + 2 * q[5] * y * z +
           2 * q[6] * y + q[7] * z * z + 2 * q[8] * z + q[9];
}

CollapseTarget evaluate_collapse(const Quadric& quadric, const Vec3& keep, const Vec3& drop, double det_min,
                                 double box_slack) {
    const Vec3 mid = (keep + drop) * 0.5;
    Vec3 best = mid;
    double best_error = non_negative(quadric.error(mid));
    for (const Vec3& p : {keep, drop}) {
        const double e = non_negative(quadric.error(p));
        if (e < best_error) {
            best_error = e;
            best = p;
        }
    }
    const auto& q = quadric.q;
    const double a = q[0], b = q[1], c = q[2], d = q[4], e = q[5], f = q[7];
    // Cofactors of the symmetric block [a b c; b d e; c e f].
    const double c00 = d * f - e * e, c01 = c * e - b * f, c02 = b * e - c * d;
    const double det = a * c00 + b * c01 + c * c02;
    if (std::abs(det) > det_min) {
        const double c11 = a * f - c * c, c12 = b * c - a * e, c22 = a * d - b * b;
        const Vec3 r{-q[3], -q[6], -q[8]};
        const Vec3 v{(c00 * r[0] + c01 * r[1] + c02 * r[2]) / det, (c01 * r[0] + c11 * r[1] + c12 * r[2]) / det,
                     (c02 * r[0] + c12 * r[1] + c22 * r[2]) / det};
        const double s = box_slack * length(drop - keep);
        bool ok = true;
        for (int k = 0; k < 3; ++k) {
            const double lo = std::min(keep[k], drop[k]) - s, hi = std::max(keep[k], drop[k]) + s;
            if (!std::isfinite(v[k]) || v[k] < lo || v[k] > hi) ok = false;
        }
        if (ok) {
            const double ev = non_negative(quadric.error(v));
            if (ev < best_error) {
                best_error = ev;
                best = v;
            }
        }
    }
    return {best_error + 1e-10 * length_squared(drop - keep), best};
}

plexa::expected<Mesh, std::string> decimate_mesh(const Mesh& mesh, double ratio,
                                                 std::optional<std::uint64_t> target_faces,
                                                 std::int32_t source_id) {
    if (mesh.faces.empty() || mesh.positions.empty()) return plexa::unexpected(std::string(kEmpty));
    if (!std::isnan(ratio)) ratio = std::clamp(ratio, 0.05, 1.0);

    std::vector<WorkTriangle> tris;
    tris.reserve(mesh.faces.size() * 2);
    for (std::size_t f = 0; f < mesh.faces.size(); ++f)
        for (const Triangle& t : triangulate_face(mesh, f))
            if (t[0] != t[1] && t[1] != t[2] && t[0] != t[2])
                tris.push_back({t, mesh.faces[f].material_index, mesh.faces[f].tags});

    const std::uint64_t total = tris.size();
    std::uint64_t target;
    if (target_faces) {
        target = std::max<std::uint64_t>(*target_faces, 4);
    } else {
        // The maximum with 4 comes first, so a NaN ratio aims at 4 triangles.
        target = saturating_cast<std::uint64_t>(std::fmax(std::round(ratio * static_cast<double>(total)), 4.0));
    }
    if (total <= target) return clone_mesh(mesh);

    Decimator d(mesh.positions, std::move(tris));
    d.build_quadrics();
    d.run(target);
    return d.output(mesh, source_id);
}

} // namespace plexa
