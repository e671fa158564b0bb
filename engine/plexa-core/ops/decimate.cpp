#include "plexa-core/ops/decimate.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "plexa-core/determinism.hpp"
#include "plexa-core/face_geometry.hpp"
#include "plexa-core/parallel.hpp"
#include "plexa-core/small_vector.hpp"
#include "plexa-core/volume.hpp"

namespace plexa {

namespace {

constexpr std::string_view kEmpty = "decimate: empty mesh";
constexpr double kDetMin = 1e-8;
constexpr double kBoxSlack = 0.25;
constexpr double kMinNormal = 1e-12;
constexpr double kMinFoldCosine = 0.25;
// Below this many triangles (or vertices, or edges) per part, setting up runs on one thread.
constexpr std::size_t kItemsPerPart = 16384;

// Vertex, triangle and edge indices are held in 32 bits, like the edge keys of the other mesh
// passes.
using Index = std::uint32_t;
constexpr Index kNone = ~Index{0};

double non_negative(double e) { return e > 0.0 ? e : 0.0; }  // NaN counts as 0

// The quadratic form of (x, y, z, 1), term by term from left to right.
inline double quadric_error(const std::array<double, 10>& q, const Vec3& p) {
    const double x = p[0], y = p[1], z = p[2];
    return q[0] * x * x + 2 * q[1] * x * y + 2 * q[2] * x * z + 2 * q[3] * x + q[4] * y * y + 2 * q[5] * y * z +
           2 * q[6] * y + q[7] * z * z + 2 * q[8] * z + q[9];
}

// The same form at two points at once, lane by lane the same operations in the same order.
using Pair = double __attribute__((vector_size(16)));
inline Pair quadric_error(const std::array<double, 10>& q, Pair x, Pair y, Pair z) {
    return q[0] * x * x + 2 * q[1] * x * y + 2 * q[2] * x * z + 2 * q[3] * x + q[4] * y * y + 2 * q[5] * y * z +
           2 * q[6] * y + q[7] * z * z + 2 * q[8] * z + q[9];
}

inline CollapseTarget collapse_target(const Quadric& quadric, const Vec3& keep, const Vec3& drop, double det_min,
                                      double box_slack) {
    const auto& q = quadric.q;
    const Vec3 mid = (keep + drop) * 0.5;
    const Pair mid_keep = quadric_error(q, Pair{mid[0], keep[0]}, Pair{mid[1], keep[1]}, Pair{mid[2], keep[2]});
    Vec3 best = mid;
    double best_error = non_negative(mid_keep[0]);
    const double keep_error = non_negative(mid_keep[1]);
    if (keep_error < best_error) {
        best_error = keep_error;
        best = keep;
    }
    const double a = q[0], b = q[1], c = q[2], d = q[4], e = q[5], f = q[7];
    // Cofactors of the symmetric block [a b c; b d e; c e f].
    const double c00 = d * f - e * e, c01 = c * e - b * f, c02 = b * e - c * d;
    const double det = a * c00 + b * c01 + c * c02;
    const bool solvable = std::abs(det) > det_min;
    Vec3 v{0.0, 0.0, 0.0};
    if (solvable) {
        const double c11 = a * f - c * c, c12 = b * c - a * e, c22 = a * d - b * b;
        const Vec3 r{-q[3], -q[6], -q[8]};
        v = {(c00 * r[0] + c01 * r[1] + c02 * r[2]) / det, (c01 * r[0] + c11 * r[1] + c12 * r[2]) / det,
             (c02 * r[0] + c12 * r[1] + c22 * r[2]) / det};
    }
    // The minimiser's error is taken beside drop's; it counts only when the minimiser does.
    const Pair drop_v = quadric_error(q, Pair{drop[0], v[0]}, Pair{drop[1], v[1]}, Pair{drop[2], v[2]});
    const double drop_error = non_negative(drop_v[0]);
    if (drop_error < best_error) {
        best_error = drop_error;
        best = drop;
    }
    const Vec3 edge = drop - keep;
    const double edge_squared = length_squared(edge);
    if (solvable) {
        const double s = box_slack * std::sqrt(edge_squared);
        bool ok = true;
        for (int k = 0; k < 3; ++k) {
            const double lo = std::min(keep[k], drop[k]) - s, hi = std::max(keep[k], drop[k]) + s;
            if (!std::isfinite(v[k]) || v[k] < lo || v[k] > hi) ok = false;
        }
        if (ok) {
            const double ev = non_negative(drop_v[1]);
            if (ev < best_error) {
                best_error = ev;
                best = v;
            }
        }
    }
    return {best_error + 1e-10 * edge_squared, best};
}

// A work triangle: its corners and the edges between them (edge k joins corner k to corner
// k + 1). A collapsed triangle has kNone as its first corner.
struct WorkTriangle {
    std::array<Index, 3> v;
    std::array<Index, 3> e;
    bool alive() const { return v[0] != kNone; }
    bool contains(Index x) const { return v[0] == x || v[1] == x || v[2] == x; }
};

// The candidate queue over edge ids (while both ends of an edge are alive, its id names the same
// vertex pair in every alive triangle that has both). An edge comes out first when its cost is smaller under the
// IEEE total order, then when its keep is larger, then when its drop is larger. Each edge is in
// it at most once and is updated in place when a collapse changes its cost, so it holds exactly
// the valid candidates that a queue with lazy deletion would hold and gives them out in the same
// order, without the stale ones.
//
// Only the cheapest edges, those with a cost key up to `limit_`, are kept in order, in a small
// 4-ary heap that stays in cache; the others wait unordered in a pool, where a change of cost
// is one store. When the heap runs dry, the next cheapest part of the pool moves into it.
class CandidateQueue {
public:
    explicit CandidateQueue(std::size_t edge_capacity) : where_(edge_capacity, kNone) {}
    bool holds(Index edge) const { return where_[edge] != kNone; }
    // Starts loading what a later set() or remove() of the edge reads: its place, then the
    // entry at that place.
    void prefetch_place(Index edge) const { __builtin_prefetch(&where_[edge]); }
    void prefetch_entry(Index edge) const {
        const Index w = where_[edge];
        if (w == kNone) return;
        if (w & kInPool)
            __builtin_prefetch(&pool_[w & ~kInPool]);
        else
            __builtin_prefetch(&heap_[w]);
    }
    bool empty() {
        if (heap_.empty()) refill();
        return heap_.empty();
    }
    // The edge that comes out first (the queue is not empty), and its two ends as keep in the
    // upper half and drop in the lower.
    Index top_edge() const { return heap_.front().edge; }
    std::uint64_t top_pair() const { return heap_.front().pair; }
    // The pair of the edge that would come out first now, without refilling (0 when unknown).
    std::uint64_t peek_pair() const { return heap_.empty() ? 0 : heap_.front().pair; }

    // Inserts the edge between the two vertices of `pair` (lower one in the upper half), or moves
    // it to its new key.
    void set(Index edge, std::uint64_t key, std::uint64_t pair) {
        const Index w = where_[edge];
        if (key <= limit_) {
            const HeapItem it{key, pair, edge};
            if (w == kNone) {
                heap_.push_back(it);
                sift_up(heap_.size() - 1, it);
                return;
            }
            if (!(w & kInPool)) {
                place(w, it);
                return;
            }
            take_from_pool(w & ~kInPool);
            heap_.push_back(it);
            sift_up(heap_.size() - 1, it);
        } else {
            if (w != kNone && (w & kInPool)) {
                pool_[w & ~kInPool] = {key, pair, edge};
                return;
            }
            if (w != kNone) take_from_heap(w);
            where_[edge] = static_cast<Index>(pool_.size()) | kInPool;
            pool_.push_back({key, pair, edge});
        }
    }
    void remove(Index edge) {
        const Index w = where_[edge];
        if (w & kInPool)
            take_from_pool(w & ~kInPool);
        else
            take_from_heap(w);
        where_[edge] = kNone;
    }

private:
    static constexpr Index kInPool = Index{1} << 31;
    struct Item {
        std::uint64_t key;   // the cost's total-order key
        std::uint64_t pair;  // keep in the upper half, drop in the lower
        Index edge;
    };
    using HeapItem = Item;
    using PoolItem = Item;

    static bool first(const HeapItem& a, const HeapItem& b) {
        return a.key != b.key ? a.key < b.key : a.pair > b.pair;
    }

    void take_from_pool(Index i) {
        pool_[i] = pool_.back();
        where_[pool_[i].edge] = i | kInPool;
        pool_.pop_back();
    }
    void take_from_heap(std::size_t i) {
        const HeapItem last = heap_.back();
        heap_.pop_back();
        if (i < heap_.size()) place(i, last);
    }

    // Moves the cheapest part of the pool, all edges up to a key chosen from a sample, into the
    // heap (the part is at least one edge: the sample is taken from the pool).
    void refill() {
        if (pool_.empty()) return;
        constexpr std::size_t kSample = 256;
        const std::size_t n = pool_.size();
        sample_.clear();
        for (std::size_t k = 0; k < std::min(n, kSample); ++k) sample_.push_back(pool_[k * n / std::min(n, kSample)].key);
        // About an eighth of the pool, at least a few thousand edges while it has them.
        const std::size_t want = std::max<std::size_t>(n / 8, 4096);
        const std::size_t rank = std::min(sample_.size() - 1, want * sample_.size() / n);
        std::nth_element(sample_.begin(), sample_.begin() + static_cast<std::ptrdiff_t>(rank), sample_.end());
        limit_ = sample_[rank];
        for (std::size_t i = 0; i < pool_.size();) {
            if (pool_[i].key > limit_) {
                ++i;
                continue;
            }
            where_[pool_[i].edge] = static_cast<Index>(heap_.size());
            heap_.push_back(pool_[i]);
            take_from_pool(static_cast<Index>(i));
        }
        for (std::size_t i = heap_.size(); i-- > 0;) sift_down(i, heap_[i]);
    }

    void put(std::size_t i, const HeapItem& it) {
        heap_[i] = it;
        where_[it.edge] = static_cast<Index>(i);
    }
    void place(std::size_t i, const HeapItem it) {
        if (i > 0 && first(it, heap_[(i - 1) / 4]))
            sift_up(i, it);
        else
            sift_down(i, it);
    }
    void sift_up(std::size_t i, const HeapItem it) {
        while (i > 0) {
            const std::size_t parent = (i - 1) / 4;
            if (!first(it, heap_[parent])) break;
            put(i, heap_[parent]);
            i = parent;
        }
        put(i, it);
    }
    void sift_down(std::size_t i, const HeapItem it) {
        const std::size_t n = heap_.size();
        for (;;) {
            const std::size_t child = 4 * i + 1;
            if (child >= n) break;
            std::size_t best = child;
            const std::size_t last = std::min(child + 4, n);
            for (std::size_t k = child + 1; k < last; ++k)
                if (first(heap_[k], heap_[best])) best = k;
            if (!first(heap_[best], it)) break;
            put(i, heap_[best]);
            i = best;
        }
        put(i, it);
    }

    std::vector<HeapItem> heap_;
    std::vector<PoolItem> pool_;
    std::vector<Index> where_;  // per edge id: its place in heap_, or in pool_ | kInPool, or kNone
    std::uint64_t limit_ = 0;   // the heap holds exactly the queued edges with keys up to this
    std::vector<std::uint64_t> sample_;
};

using TriangleIds = SmallVector<Index, 8>;

// What the fold test and the evaluation of a collapse read of a vertex: exactly two cache lines.
struct alignas(64) VertexState {
    Quadric quadric;
    Vec3 pos;
};

class Decimator {
public:
    Decimator(const std::vector<Vec3>& positions, std::vector<WorkTriangle> tris, std::vector<Index> tri_faces)
        : vs_(positions.size()), mark_(positions.size(), 0), tris_(std::move(tris)),
          tri_face_(std::move(tri_faces)), vertex_tris_(positions.size()), alive_count_(tris_.size()),
          heap_(tris_.size() * 3) {
        for (std::size_t v = 0; v < positions.size(); ++v) vs_[v].pos = positions[v];
    }

    // The quadric of every vertex: the plane quadrics of its triangles, added in triangle
    // order. Planes and sums are made in parts (one per range of triangles, then of vertices).
    void build_quadrics() {
        for (std::size_t t = 0; t < tris_.size(); ++t)
            for (Index c : tris_[t].v) vertex_tris_[c].push_back(static_cast<Index>(t));
        // A triangle's plane scaled by the square root of its area, when it has a normal (a
        // flag of its own: the plane of a huge or non-finite triangle can hold NaN and still
        // counts).
        std::vector<std::array<double, 4>> planes(tris_.size());
        std::vector<unsigned char> has_plane(tris_.size(), 0);
        const std::size_t tri_parts = parallel_parts(tris_.size(), kItemsPerPart);
        run_parts(tri_parts, [&](std::size_t k) {
            const std::size_t last = part_begin(tris_.size(), tri_parts, k + 1);
            for (std::size_t t = part_begin(tris_.size(), tri_parts, k); t < last; ++t) {
                const auto& v = tris_[t].v;
                const Vec3 n = cross(vs_[v[1]].pos - vs_[v[0]].pos, vs_[v[2]].pos - vs_[v[0]].pos);
                const double len = length(n);
                if (!(len > kMinNormal)) continue;
                has_plane[t] = 1;
                const Vec3 u = n / len;
                const double w = std::max(std::sqrt(len / 2.0), 1e-4);
                planes[t] = {w * u[0], w * u[1], w * u[2], -w * dot(u, vs_[v[0]].pos)};
            }
        });
        const std::size_t vertex_parts = parallel_parts(vs_.size(), kItemsPerPart);
        run_parts(vertex_parts, [&](std::size_t k) {
            const std::size_t last = part_begin(vs_.size(), vertex_parts, k + 1);
            for (std::size_t v = part_begin(vs_.size(), vertex_parts, k); v < last; ++v)
                for (Index t : vertex_tris_[v]) {
                    if (!has_plane[t]) continue;
                    const auto& pl = planes[t];
                    Quadric q;
                    q.q = {pl[0] * pl[0], pl[0] * pl[1], pl[0] * pl[2], pl[0] * pl[3], pl[1] * pl[1],
                           pl[1] * pl[2], pl[1] * pl[3], pl[2] * pl[2], pl[2] * pl[3], pl[3] * pl[3]};
                    vs_[v].quadric += q;
                }
        });
    }

    // Gives every distinct edge an id, from its lower end, and queues it (the queue's order does
    // not depend on the order of insertion). The costs are evaluated in parts.
    void queue_edges() {
        std::vector<Index> id_of(vs_.size());
        std::vector<std::uint64_t> pairs;
        pairs.reserve(tris_.size() * 3 / 2 + 16);
        for (Index a = 0; a < vs_.size(); ++a) {
            const std::uint32_t seen = next_mark();
            for (Index t : vertex_tris_[a]) {
                WorkTriangle& tri = tris_[t];
                for (int k = 0; k < 3; ++k) {
                    const Index x = tri.v[k], y = tri.v[(k + 1) % 3];
                    if (std::min(x, y) != a) continue;
                    const Index b = std::max(x, y);
                    if (mark_[b] != seen) {
                        mark_[b] = seen;
                        id_of[b] = static_cast<Index>(pairs.size());
                        pairs.push_back(pair(a, b));
                    }
                    tri.e[k] = id_of[b];
                }
            }
        }
        std::vector<std::uint64_t> keys(pairs.size());
        const std::size_t parts = parallel_parts(pairs.size(), kItemsPerPart);
        run_parts(parts, [&](std::size_t k) {
            const std::size_t last = part_begin(pairs.size(), parts, k + 1);
            for (std::size_t e = part_begin(pairs.size(), parts, k); e < last; ++e)
                keys[e] = cost_key(static_cast<Index>(pairs[e] >> 32), static_cast<Index>(pairs[e]));
        });
        for (std::size_t e = 0; e < pairs.size(); ++e) heap_.set(static_cast<Index>(e), keys[e], pairs[e]);
    }

    void run(std::uint64_t target) {
        while (alive_count_ > target && !heap_.empty()) {
            const Index e = heap_.top_edge();
            const std::uint64_t ends = heap_.top_pair();
            heap_.remove(e);
            const Index keep = static_cast<Index>(ends >> 32), drop = static_cast<Index>(ends);
            // Most often the next candidate is the one at the top now: start loading what it
            // reads while this one is worked on, its triangle lists first, their triangles later.
            const std::uint64_t next = heap_.peek_pair();
            const Index next_keep = static_cast<Index>(next >> 32), next_drop = static_cast<Index>(next);
            if (next != 0) {
                __builtin_prefetch(&vertex_tris_[next_keep]);
                __builtin_prefetch(&vertex_tris_[next_drop]);
            }
            gather(keep, drop);
            if (!link_condition(keep, drop)) continue;
            // The candidate's position, evaluated again from the unchanged quadrics and positions.
            const Vec3 target_pos = evaluate(keep, drop).position;
            if (folds(keep, drop, target_pos)) continue;
            for (const auto* tris : {&keep_tris_, &drop_tris_})
                for (const WorkTriangle& t : *tris)
                    for (Index e : t.e) heap_.prefetch_entry(e);
            if (next != 0)
                for (Index v : {next_keep, next_drop})
                    for (Index t : vertex_tris_[v]) __builtin_prefetch(&tris_[t]);
            apply(keep, drop, e, target_pos);
        }
    }

    Mesh output(const Mesh& input, std::int32_t source_id) const {
        Mesh out;
        out.materials = clone_materials(input.materials);
        out.faces.reserve(alive_count_);
        out.positions.reserve(alive_count_ / 2 + 2);
        std::vector<std::size_t> remap(vs_.size(), kUnset);
        for (std::size_t t = 0; t < tris_.size(); ++t) {
            if (!tris_[t].alive()) continue;
            VertexIndices vi;
            for (Index c : tris_[t].v) {
                if (remap[c] == kUnset) {
                    remap[c] = out.positions.size();
                    out.positions.push_back(vs_[c].pos);
                }
                vi.push_back(remap[c]);
            }
            const std::size_t f = push_face(out, std::move(vi), source_id);
            const Face& from = input.faces[tri_face_[t]];
            out.faces[f].tags = from.tags;
            out.faces[f].material_index = from.material_index;
        }
        if (!out.faces.empty() && mesh_signed_volume(out) < 0.0) flip_faces(out);
        return out;
    }

private:
    static constexpr std::size_t kUnset = static_cast<std::size_t>(-1);

    CollapseTarget evaluate(Index a, Index b) const {
        Quadric q = vs_[a].quadric;
        q += vs_[b].quadric;
        return collapse_target(q, vs_[a].pos, vs_[b].pos, kDetMin, kBoxSlack);
    }
    std::uint64_t cost_key(Index a, Index b) const { return total_order_key(evaluate(a, b).cost); }
    static std::uint64_t pair(Index a, Index b) { return (std::uint64_t{a} << 32) | b; }

    // A fresh value for mark_: no vertex carries it yet.
    std::uint32_t next_mark() {
        if (++mark_value_ == 0) {
            std::fill(mark_.begin(), mark_.end(), 0);
            mark_value_ = 1;
        }
        return mark_value_;
    }

    void prefetch_vertex(Index v) const {
        __builtin_prefetch(&vs_[v]);
        __builtin_prefetch(reinterpret_cast<const char*>(&vs_[v]) + 64);
    }

    // The alive triangles of keep and of drop, copied.
    void gather(Index keep, Index drop) {
        auto collect = [&](Index v, std::vector<WorkTriangle>& out) {
            out.clear();
            for (Index t : vertex_tris_[v])
                if (tris_[t].alive()) out.push_back(tris_[t]);
        };
        collect(keep, keep_tris_);
        collect(drop, drop_tris_);
        for (const auto* tris : {&keep_tris_, &drop_tris_})
            for (const WorkTriangle& t : *tris) {
                for (Index c : t.v) prefetch_vertex(c);
                for (Index e : t.e) heap_.prefetch_place(e);
            }
    }

    bool link_condition(Index keep, Index drop) {
        std::size_t shared = 0;
        for (const WorkTriangle& t : keep_tris_) shared += t.contains(drop);
        if (shared != 2) return false;
        // The neighbours of keep other than drop that are also neighbours of drop.
        const std::uint32_t near_drop = next_mark();
        for (const WorkTriangle& t : drop_tris_)
            for (Index c : t.v) mark_[c] = near_drop;
        const std::uint32_t near_keep = next_mark();
        std::size_t count = 0;
        for (const WorkTriangle& t : keep_tris_)
            for (Index x : t.v) {
                if (x == keep || mark_[x] == near_keep) continue;
                if (x != drop && mark_[x] == near_drop) {
                    if (count < 2) common_[count] = x;
                    ++count;
                }
                mark_[x] = near_keep;
            }
        if (count != 2) return false;
        auto has_both = [&](const std::vector<WorkTriangle>& tris) {
            for (const WorkTriangle& t : tris)
                if (t.contains(common_[0]) && t.contains(common_[1])) return true;
            return false;
        };
        return !(has_both(keep_tris_) && has_both(drop_tris_));
    }

    bool folds(Index keep, Index drop, const Vec3& target) const {
        for (const auto* tris : {&keep_tris_, &drop_tris_})
            for (const WorkTriangle& tri : *tris) {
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

    // The id of the edge from v to x among the triangles given (each triangle that has both
    // has it).
    static Index edge_between(const std::vector<WorkTriangle>& tris, Index v, Index x) {
        for (const WorkTriangle& t : tris)
            for (int k = 0; k < 3; ++k) {
                const Index a = t.v[k], b = t.v[(k + 1) % 3];
                if ((a == v && b == x) || (a == x && b == v)) return t.e[k];
            }
        return kNone;
    }

    void apply(Index keep, Index drop, Index collapsed, const Vec3& target) {
        vs_[keep].pos = target;
        vs_[keep].quadric += vs_[drop].quadric;

        // The edges from drop to the two common neighbours merge into those from keep.
        Index keep_side[2], drop_side[2];
        for (int i = 0; i < 2; ++i) {
            keep_side[i] = edge_between(keep_tris_, keep, common_[i]);
            drop_side[i] = edge_between(drop_tris_, drop, common_[i]);
        }

        // The triangles with both ends die; keep's list drops them before drop's others join it
        // (the order within a list plays no part), so it rarely outgrows its inline room.
        auto& keep_list = vertex_tris_[keep];
        auto& drop_list = vertex_tris_[drop];
        for (Index t : drop_list) {
            WorkTriangle& tri = tris_[t];
            if (tri.alive() && tri.contains(keep)) {
                tri.v[0] = kNone;
                if (alive_count_ > 0) --alive_count_;
            }
        }
        keep_list.erase(std::remove_if(keep_list.begin(), keep_list.end(), [&](Index t) { return !tris_[t].alive(); }),
                        keep_list.end());
        for (Index t : drop_list) {
            WorkTriangle& tri = tris_[t];
            if (!tri.alive()) continue;
            for (Index& x : tri.v)
                if (x == drop) x = keep;
            for (Index& e : tri.e) {
                if (e == drop_side[0]) e = keep_side[0];
                else if (e == drop_side[1]) e = keep_side[1];
            }
            keep_list.push_back(t);
        }
        drop_list = TriangleIds{};

        for (Index e : {collapsed, drop_side[0], drop_side[1]})
            if (heap_.holds(e)) heap_.remove(e);

        // Every edge around keep now is queued afresh: those of its triangles that survived, and
        // those of drop's that moved to it (renamed to start at keep).
        const std::uint32_t queued = next_mark();
        mark_[keep] = queued;
        auto requeue = [&](const WorkTriangle& t, Index from) {
            for (int k = 0; k < 3; ++k) {
                const Index a = t.v[k], b = t.v[(k + 1) % 3];
                if (a != from && b != from) continue;
                const Index x = a == from ? b : a;
                if (mark_[x] == queued) continue;
                mark_[x] = queued;
                Index e = t.e[k];
                if (e == drop_side[0]) e = keep_side[0];
                else if (e == drop_side[1]) e = keep_side[1];
                const Index lo = std::min(keep, x), hi = std::max(keep, x);
                heap_.set(e, cost_key(lo, hi), pair(lo, hi));
            }
        };
        for (const WorkTriangle& t : keep_tris_)
            if (!t.contains(drop)) requeue(t, keep);
        for (const WorkTriangle& t : drop_tris_)
            if (!t.contains(keep)) requeue(t, drop);
        // A common neighbour left with no triangle at keep has no edge to it any more.
        for (int i = 0; i < 2; ++i)
            if (mark_[common_[i]] != queued && heap_.holds(keep_side[i])) heap_.remove(keep_side[i]);
    }

    std::vector<VertexState> vs_;
    std::vector<std::uint32_t> mark_;  // per vertex, for the set operations on neighbours
    std::uint32_t mark_value_ = 0;
    std::vector<WorkTriangle> tris_;
    std::vector<Index> tri_face_;  // the face each work triangle came from: its tags and material
    std::vector<TriangleIds> vertex_tris_;
    std::uint64_t alive_count_;
    CandidateQueue heap_;
    // Scratch, reused between candidates.
    std::vector<WorkTriangle> keep_tris_, drop_tris_;
    Index common_[2] = {0, 0};
};

} // namespace

double Quadric::error(const Vec3& p) const { return quadric_error(q, p); }

CollapseTarget evaluate_collapse(const Quadric& quadric, const Vec3& keep, const Vec3& drop, double det_min,
                                 double box_slack) {
    return collapse_target(quadric, keep, drop, det_min, box_slack);
}

plexa::expected<Mesh, std::string> decimate_mesh(const Mesh& mesh, double ratio,
                                                 std::optional<std::uint64_t> target_faces,
                                                 std::int32_t source_id) {
    if (mesh.faces.empty() || mesh.positions.empty()) return plexa::unexpected(std::string(kEmpty));
    if (!std::isnan(ratio)) ratio = std::clamp(ratio, 0.05, 1.0);

    std::vector<WorkTriangle> tris;
    std::vector<Index> tri_faces;
    tris.reserve(mesh.faces.size() * 2);
    tri_faces.reserve(mesh.faces.size() * 2);
    auto add = [&](std::size_t a, std::size_t b, std::size_t c, std::size_t f) {
        if (a != b && b != c && a != c) {
            tris.push_back({{static_cast<Index>(a), static_cast<Index>(b), static_cast<Index>(c)}, {kNone, kNone, kNone}});
            tri_faces.push_back(static_cast<Index>(f));
        }
    };
    for (std::size_t f = 0; f < mesh.faces.size(); ++f) {
        const auto& vi = mesh.faces[f].vertex_indices;
        if (vi.size() == 3) {
            add(vi[0], vi[1], vi[2], f);  // a triangle is its own triangulation
            continue;
        }
        for (const Triangle& t : triangulate_face(mesh, f)) add(t[0], t[1], t[2], f);
    }

    const std::uint64_t total = tris.size();
    std::uint64_t target;
    if (target_faces) {
        target = std::max<std::uint64_t>(*target_faces, 4);
    } else {
        // The maximum with 4 comes first, so a NaN ratio aims at 4 triangles.
        target = saturating_cast<std::uint64_t>(std::fmax(std::round(ratio * static_cast<double>(total)), 4.0));
    }
    if (total <= target) return clone_mesh(mesh);

    Decimator d(mesh.positions, std::move(tris), std::move(tri_faces));
    d.build_quadrics();
    d.queue_edges();
    d.run(target);
    return d.output(mesh, source_id);
}

} // namespace plexa
