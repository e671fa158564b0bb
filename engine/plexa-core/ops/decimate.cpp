#include "plexa-core/ops/decimate.hpp"

#include <algorithm>
#include <cmath>
#include <queue>
#include <vector>

#include "plexa-core/determinism.hpp"
#include "plexa-core/face_geometry.hpp"
#include "plexa-core/small_vector.hpp"
#include "plexa-core/volume.hpp"

namespace plexa {

namespace {

constexpr std::string_view kEmpty = "decimate: empty mesh";
constexpr double kDetMin = 1e-8;
constexpr double kBoxSlack = 0.25;
constexpr double kMinNormal = 1e-12;
constexpr double kMinFoldCosine = 0.25;

// Vertex and triangle indices are held in 32 bits, like the edge keys of the other mesh passes.
using Index = std::uint32_t;

struct WorkTriangle {
    std::array<Index, 3> v;
    Index face;  // the face it came from: its tags and material go to the output
    bool contains(Index x) const { return v[0] == x || v[1] == x || v[2] == x; }
};

// A queued collapse, with its order folded into two unsigned keys: the cost's IEEE total-order
// key, then keep and drop in one word (larger first). Its target position is not stored: while
// both stamps still match, the quadrics and positions it was computed from are unchanged, so
// evaluating again gives it back.
struct Candidate {
    std::uint64_t cost_key;
    std::uint64_t pair;  // keep in the upper half, drop in the lower
    std::uint32_t keep_stamp, drop_stamp;
    Index keep() const { return static_cast<Index>(pair >> 32); }
    Index drop() const { return static_cast<Index>(pair); }
};

bool comes_out_first(const Candidate& a, const Candidate& b) {
    return a.cost_key != b.cost_key ? a.cost_key < b.cost_key : a.pair > b.pair;
}

// The candidate queue: a 4-ary heap (half the depth of a binary one, the children of a node on
// neighbouring cache lines) with lazy deletion. Stale entries are skipped when they come out,
// and dropped in bulk when they outnumber the live ones (the order of what comes out is the
// same either way).
class CandidateQueue {
public:
    bool empty() const { return items_.empty(); }
    std::size_t size() const { return items_.size(); }
    void reserve(std::size_t n) { items_.reserve(n); }
    // Unordered insertion, then one heapify.
    void add_unordered(const Candidate& c) { items_.push_back(c); }
    void heapify() {
        for (std::size_t i = items_.size(); i-- > 0;) sift_down(i);
    }
    void push(const Candidate& c) {
        items_.push_back(c);
        sift_up(items_.size() - 1);
    }
    Candidate pop() {
        const Candidate top = items_.front();
        items_.front() = items_.back();
        items_.pop_back();
        if (!items_.empty()) sift_down(0);
        return top;
    }
    template <class Live> void drop_stale(Live live) {
        std::erase_if(items_, [&](const Candidate& c) { return !live(c); });
        heapify();
    }

private:
    void sift_up(std::size_t i) {
        const Candidate c = items_[i];
        while (i > 0) {
            const std::size_t parent = (i - 1) / 4;
            if (!comes_out_first(c, items_[parent])) break;
            items_[i] = items_[parent];
            i = parent;
        }
        items_[i] = c;
    }
    void sift_down(std::size_t i) {
        const std::size_t n = items_.size();
        const Candidate c = items_[i];
        for (;;) {
            const std::size_t first = 4 * i + 1;
            if (first >= n) break;
            std::size_t best = first;
            const std::size_t last = std::min(first + 4, n);
            for (std::size_t k = first + 1; k < last; ++k)
                if (comes_out_first(items_[k], items_[best])) best = k;
            if (!comes_out_first(items_[best], c)) break;
            items_[i] = items_[best];
            i = best;
        }
        items_[i] = c;
    }
    std::vector<Candidate> items_;
};

// Open-addressing set of undirected edges (lower index in the upper half), fixed hash.
class EdgeSet {
public:
    explicit EdgeSet(std::size_t expected) {
        std::size_t cap = 16;
        int bits = 4;
        while (cap < expected * 2) {
            cap *= 2;
            ++bits;
        }
        slots_.assign(cap, 0);
        mask_ = cap - 1;
        shift_ = 64 - bits;
    }
    bool insert(Index a, Index b) {
        const std::uint64_t key = ((std::uint64_t{a} << 32) | b) + 1;  // 0 marks an empty slot
        std::size_t i = static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> shift_);
        while (slots_[i] != 0) {
            if (slots_[i] == key) return false;
            i = (i + 1) & mask_;
        }
        slots_[i] = key;
        return true;
    }

private:
    std::vector<std::uint64_t> slots_;
    std::size_t mask_;
    int shift_;
};

double non_negative(double e) { return e > 0.0 ? e : 0.0; }  // NaN counts as 0

template <class List> void push_unique(List& list, Index x) {
    if (std::find(list.begin(), list.end(), x) == list.end()) list.push_back(x);
}

using TriangleIds = SmallVector<Index, 8>;

// What a collapse reads and writes of a vertex, kept together so that one vertex is one or
// two cache lines rather than one line in each of four arrays.
struct VertexState {
    Quadric quadric;
    Vec3 pos;
    std::uint32_t stamp = 0;
    std::uint8_t alive = 1;
};

class Decimator {
public:
    Decimator(const std::vector<Vec3>& positions, std::vector<WorkTriangle> triangles)
        : vs_(positions.size()), tris_(std::move(triangles)), vertex_tris_(positions.size()),
          tri_alive_(tris_.size(), 1), alive_count_(tris_.size()) {
        for (std::size_t v = 0; v < positions.size(); ++v) vs_[v].pos = positions[v];
    }

    void build_quadrics() {
        for (std::size_t t = 0; t < tris_.size(); ++t) {
            const auto& v = tris_[t].v;
            const Vec3 n = cross(vs_[v[1]].pos - vs_[v[0]].pos, vs_[v[2]].pos - vs_[v[0]].pos);
            const double len = length(n);
            if (len > kMinNormal) {
                const Vec3 u = n / len;
                const double w = std::max(std::sqrt(len / 2.0), 1e-4);
                const std::array<double, 4> pl{w * u[0], w * u[1], w * u[2], -w * dot(u, vs_[v[0]].pos)};
                Quadric q;
                q.q = {pl[0] * pl[0], pl[0] * pl[1], pl[0] * pl[2], pl[0] * pl[3], pl[1] * pl[1],
                       pl[1] * pl[2], pl[1] * pl[3], pl[2] * pl[2], pl[2] * pl[3], pl[3] * pl[3]};
                for (Index c : v) vs_[c].quadric += q;
            }
            for (Index c : v) vertex_tris_[c].push_back(static_cast<Index>(t));
        }
    }

    void run(std::uint64_t target) {
        EdgeSet seen(tris_.size() * 3 / 2 + 16);
        heap_.reserve(tris_.size() * 4);
        for (const WorkTriangle& t : tris_)
            for (int e = 0; e < 3; ++e) {
                Index a = t.v[e], b = t.v[(e + 1) % 3];
                if (a > b) std::swap(a, b);
                if (seen.insert(a, b)) heap_.add_unordered(candidate(a, b).first);
            }
        heap_.heapify();
        auto live = [&](const Candidate& c) {
            const Index keep = c.keep(), drop = c.drop();
            return vs_[keep].alive && vs_[drop].alive && vs_[keep].stamp == c.keep_stamp &&
                   vs_[drop].stamp == c.drop_stamp;
        };
        while (alive_count_ > target && !heap_.empty()) {
            if (heap_.size() > 2 * alive_count_ + 1024) heap_.drop_stale(live);
            const Candidate c = heap_.pop();
            if (!live(c)) continue;
            const Index keep = c.keep(), drop = c.drop();
            if (!link_condition(keep, drop)) continue;
            const Vec3 target_pos = candidate(keep, drop).second;
            if (folds(keep, drop, target_pos)) continue;
            apply(keep, drop, target_pos);
        }
    }

    Mesh output(const Mesh& input, std::int32_t source_id) const {
        Mesh out;
        out.materials = clone_materials(input.materials);
        std::vector<std::size_t> remap(vs_.size(), kUnset);
        for (std::size_t t = 0; t < tris_.size(); ++t) {
            if (!tri_alive_[t]) continue;
            VertexIndices vi;
            for (Index c : tris_[t].v) {
                if (remap[c] == kUnset) {
                    remap[c] = out.positions.size();
                    out.positions.push_back(vs_[c].pos);
                }
                vi.push_back(remap[c]);
            }
            const std::size_t f = push_face(out, std::move(vi), source_id);
            const Face& from = input.faces[tris_[t].face];
            out.faces[f].tags = from.tags;
            out.faces[f].material_index = from.material_index;
        }
        if (!out.faces.empty() && mesh_signed_volume(out) < 0.0) flip_faces(out);
        return out;
    }

private:
    static constexpr std::size_t kUnset = static_cast<std::size_t>(-1);

    std::pair<Candidate, Vec3> candidate(Index a, Index b) const {
        Quadric q = vs_[a].quadric;
        q += vs_[b].quadric;
        const CollapseTarget t = evaluate_collapse(q, vs_[a].pos, vs_[b].pos, kDetMin, kBoxSlack);
        return {{total_order_key(t.cost), (std::uint64_t{a} << 32) | b, vs_[a].stamp, vs_[b].stamp}, t.position};
    }

    void push(Index a, Index b) {
        heap_.push(candidate(a, b).first);
    }

    // The distinct vertices other than v of v's alive triangles, in first-seen order.
    void collect_neighbours(Index v, std::vector<Index>& out) const {
        out.clear();
        for (Index t : vertex_tris_[v]) {
            if (!tri_alive_[t]) continue;
            for (Index c : tris_[t].v)
                if (c != v) push_unique(out, c);
        }
    }

    bool link_condition(Index keep, Index drop) {
        std::size_t shared = 0;
        for (Index t : vertex_tris_[keep])
            if (tri_alive_[t] && tris_[t].contains(drop)) ++shared;
        if (shared != 2) return false;
        collect_neighbours(keep, keep_ring_);
        collect_neighbours(drop, drop_ring_);
        Index common[2] = {0, 0};
        std::size_t count = 0;
        for (Index x : keep_ring_) {
            if (x == drop || std::find(drop_ring_.begin(), drop_ring_.end(), x) == drop_ring_.end()) continue;
            if (count < 2) common[count] = x;
            ++count;
        }
        if (count != 2) return false;
        auto has_both = [&](Index v) {
            for (Index t : vertex_tris_[v])
                if (tri_alive_[t] && tris_[t].contains(common[0]) && tris_[t].contains(common[1])) return true;
            return false;
        };
        return !(has_both(keep) && has_both(drop));
    }

    bool folds(Index keep, Index drop, const Vec3& target) const {
        for (Index v : {keep, drop})
            for (Index t : vertex_tris_[v]) {
                if (!tri_alive_[t]) continue;
                const WorkTriangle& tri = tris_[t];
                if (tri.contains(keep) && tri.contains(drop)) continue;
                Vec3 p[3], q[3];
                for (int k = 0; k < 3; ++k) {
                    p[k] = vs_[tri.v[k]].pos;
                    q[k] = (tri.v[k] == keep || tri.v[k] == drop) ? target : p[k];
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

    void apply(Index keep, Index drop, const Vec3& target) {
        vs_[keep].pos = target;
        vs_[keep].quadric += vs_[drop].quadric;
        ++vs_[keep].stamp;
        vs_[drop].alive = 0;
        TriangleIds moved = std::move(vertex_tris_[drop]);
        vertex_tris_[drop] = TriangleIds{};
        auto& keep_list = vertex_tris_[keep];
        for (Index t : moved) {
            if (!tri_alive_[t]) continue;
            WorkTriangle& tri = tris_[t];
            if (tri.contains(keep)) {
                tri_alive_[t] = 0;
                if (alive_count_ > 0) --alive_count_;
            } else {
                for (Index& x : tri.v)
                    if (x == drop) x = keep;
                keep_list.push_back(t);
            }
        }
        TriangleIds live;
        for (Index t : keep_list)
            if (tri_alive_[t]) live.push_back(t);
        keep_list = std::move(live);
        keep_ring_.clear();
        for (Index t : keep_list)
            for (Index x : tris_[t].v)
                if (x != keep && vs_[x].alive) push_unique(keep_ring_, x);
        for (Index x : keep_ring_) push(std::min(keep, x), std::max(keep, x));
    }

    std::vector<VertexState> vs_;
    std::vector<WorkTriangle> tris_;
    std::vector<TriangleIds> vertex_tris_;
    std::vector<std::uint8_t> tri_alive_;
    std::uint64_t alive_count_;
    CandidateQueue heap_;
    std::vector<Index> keep_ring_, drop_ring_;  // scratch, reused between candidates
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
                tris.push_back({{static_cast<Index>(t[0]), static_cast<Index>(t[1]), static_cast<Index>(t[2])},
                                static_cast<Index>(f)});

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
