/*
 * Gives the faces of a mesh texture coordinates in the unit square: faces are grouped into charts,
 * flattened, cut where a chart folds, wastes space or runs long, packed into one square and
 * written back. unwrap_uv runs the stages in order, each consuming the chart list of the one
 * before, while a shared context holds per-face normals, centroids, areas and adjacency. Cuts only
 * partition face lists, so each face stays in exactly one chart. After every cut the parts are
 * divided into edge-connected pieces before they are flattened. The mesh changes only when the UVs
 * are written, and the statistics are then measured from those stored values.
 */
#include "plexa-core/uv/unwrap.hpp"

#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>
#include <numbers>
#include <optional>
#include <utility>

#include "plexa-core/edge_map.hpp"
#include "plexa-core/face_geometry.hpp"
#include "plexa-core/format.hpp"
#include "plexa-core/message.hpp"
#include "plexa-core/uv/chart_packing.hpp"

namespace plexa {

namespace {

using FaceList = std::vector<std::size_t>;

// Breadth-first pieces of face lists, with stamps that serve every call of one unwrap.
class ComponentSearch {
public:
    // Keeps a reference to the adjacency, which must outlive the search and stay in place.
    explicit ComponentSearch(const FaceAdjacency& adjacency)
        : adjacency_(adjacency), member_(adjacency.size(), 0), marked_(adjacency.size(), 0) {}

    // Each call takes a new generation number, which makes all older stamps stale without clearing
    // the arrays, so the cost follows the given faces and not the mesh. Pieces come in the order
    // of their first face: {5, 2, 9} with 5 next to 9 gives {5, 9} and {2}. A face listed twice is
    // taken once.
    std::vector<FaceList> operator()(std::span<const std::size_t> faces) {
        ++generation_;
        for (std::size_t f : faces) member_[f] = generation_;
        std::vector<FaceList> out;
        for (std::size_t f : faces) {
            if (marked_[f] == generation_) continue;
            marked_[f] = generation_;
            FaceList piece = {f};
            // The piece is its own queue: head walks along it while neighbours are appended, so
            // its size must be read again at each step.
            for (std::size_t head = 0; head < piece.size(); ++head)
                for (std::size_t g : adjacency_[piece[head]])
                    if (member_[g] == generation_ && marked_[g] != generation_) {
                        marked_[g] = generation_;
                        piece.push_back(g);
                    }
            out.push_back(std::move(piece));
        }
        return out;
    }

private:
    const FaceAdjacency& adjacency_;
    std::vector<std::uint64_t> member_, marked_;
    std::uint64_t generation_ = 0;
};

// Per-mesh data every stage reads.
struct UnwrapContext {
    const Mesh& mesh;
    FaceAdjacency adjacency;
    std::vector<Vec3> normals;
    std::vector<char> degenerate;
    std::vector<Vec3> centroids;
    std::vector<double> areas;
    double total_area = 0.0;
    LscmCounters* counters;
    // Refers to this object's own adjacency, so it is filled in once the context stands in its
    // final place; copying or moving the context afterwards would leave it pointing at the old
    // one.
    std::optional<ComponentSearch> components;

    ChartParam flatten(std::span<const std::size_t> faces) const { return lscm_parametrize_chart(mesh, faces, counters); }
};

// Grows charts breadth-first, each from the lowest face not yet taken. A neighbour must agree with
// the face it is reached from and also with the seed, so a smooth surface cannot wrap right round
// through many small bends. For unit normals 0.2588 is about 75 degrees: on a cylinder bending 10
// degrees per face, faces up to 70 degrees from the seed join and the next one is left for another
// chart.
std::vector<FaceList> grow_charts(const UnwrapContext& cx, double cos_crease) {
    const std::size_t nf = cx.mesh.faces.size();
    std::vector<char> marked(nf, 0);
    std::vector<FaceList> charts;
    FaceList queue;
    for (std::size_t f = 0; f < nf; ++f) {
        // A degenerate face has no usable direction to compare neighbours with, so it never seeds
        // a chart.
        if (marked[f] || cx.degenerate[f]) continue;
        marked[f] = 1;
        const Vec3& seed = cx.normals[f];
        FaceList chart;
        queue.assign(1, f);
        for (std::size_t head = 0; head < queue.size(); ++head) {
            const std::size_t h = queue[head];
            chart.push_back(h);
            for (std::size_t g : cx.adjacency[h]) {
                if (marked[g]) continue;
                if (cx.degenerate[g]) {
                    // Joins the chart without growing it.
                    marked[g] = 1;
                    chart.push_back(g);
                } else if (dot(cx.normals[h], cx.normals[g]) >= cos_crease && dot(seed, cx.normals[g]) >= 0.2588) {
                    marked[g] = 1;
                    queue.push_back(g);
                }
            }
        }
        charts.push_back(std::move(chart));
    }
    // What is still unmarked are degenerate faces that no chart reached. Each becomes a chart of
    // its own, so that it gets UVs too.
    for (std::size_t f = 0; f < nf; ++f)
        if (!marked[f]) charts.push_back({f});
    return charts;
}

// Finds an edge used once within this list, whatever the rest of the mesh does. Ordering each pair
// makes 3 to 7 and 7 to 3 the same edge, and sorting puts equal edges side by side. An edge used
// three times is no border, and an empty list has none.
bool has_border(const Mesh& mesh, const FaceList& faces) {
    std::vector<std::pair<std::size_t, std::size_t>> pairs;
    for (std::size_t f : faces) {
        const auto& vi = mesh.faces[f].vertex_indices;
        for (std::size_t k = 0; k < vi.size(); ++k) {
            const std::size_t a = vi[k], b = vi[(k + 1) % vi.size()];
            pairs.push_back({std::min(a, b), std::max(a, b)});
        }
    }
    std::sort(pairs.begin(), pairs.end());
    for (std::size_t i = 0; i < pairs.size();) {
        std::size_t j = i + 1;
        while (j < pairs.size() && pairs[j] == pairs[i]) ++j;
        if (j - i == 1) return true;
        i = j;
    }
    return false;
}

// Closed charts are cut in two by the mean centroid x, at most twice in a row.
std::vector<FaceList> open_closed_charts(UnwrapContext& cx, std::vector<FaceList> charts) {
    std::deque<std::pair<FaceList, std::uint64_t>> queue;
    for (FaceList& c : charts) queue.push_back({std::move(c), 0});
    std::vector<FaceList> out;
    while (!queue.empty()) {
        // Moved out before the pop destroys the front element.
        auto [faces, depth] = std::move(queue.front());
        queue.pop_front();
        if (depth >= 2 || faces.size() < 3 || has_border(cx.mesh, faces)) {
            out.push_back(std::move(faces));
            continue;
        }
        double sum = 0.0;
        for (std::size_t f : faces) sum += cx.centroids[f][0];
        const double mean = sum / static_cast<double>(faces.size());
        FaceList a, b;
        // When all centroids share one x, a part stays empty and the whole chart returns to the
        // queue one level deeper, so the depth limit is what ends the loop.
        for (std::size_t f : faces) (cx.centroids[f][0] <= mean ? a : b).push_back(f);
        for (const FaceList* part : {&a, &b})
            if (!part->empty())
                for (FaceList& piece : (*cx.components)(*part)) queue.push_back({std::move(piece), depth + 1});
    }
    return out;
}

// The two parts of a chart whose flattening folds: unfolded and folded faces, else the halves
// of the centroid box's longest axis, else the first and second half of the list.
std::pair<FaceList, FaceList> fold_repair_parts(const UnwrapContext& cx, const ChartParam& p) {
    const Mesh& mesh = cx.mesh;
    FaceList good, bad;
    for (std::size_t i = 0; i < p.faces.size(); ++i) {
        const std::size_t f = p.faces[i];
        const auto& vi = mesh.faces[f].vertex_indices;
        const VertexIndices& cv = p.corner_vertices[i];
        bool folded = false;
        // Faces are never divided, so one folded triangle sends its whole face to the folded part.
        // The corner numbers in t index both the mesh vertices and the chart vertices of the face,
        // which share one corner order.
        for (const Triangle& t : triangulate_face_corners(mesh, f)) {
            const double s = signed_uv_area(p.vertex_uvs[cv[t[0]]], p.vertex_uvs[cv[t[1]]], p.vertex_uvs[cv[t[2]]]);
            const Vec3& pa = mesh.positions[vi[t[0]]];
            const double area = length(cross(mesh.positions[vi[t[1]]] - pa, mesh.positions[vi[t[2]]] - pa)) / 2.0;
            if (uv_triangle_is_bad(area, s)) {
                folded = true;
                break;
            }
        }
        (folded ? bad : good).push_back(f);
    }
    // If every face folds or none does, this test separates nothing and a cut by position follows.
    if (!good.empty() && !bad.empty()) return {std::move(good), std::move(bad)};

    constexpr double inf = std::numeric_limits<double>::infinity();
    // The box starts inside out, so the first centroid sets both ends.
    Vec3 lo{inf, inf, inf}, hi{-inf, -inf, -inf};
    for (std::size_t f : p.faces)
        for (int k = 0; k < 3; ++k) {
            lo[k] = std::fmin(lo[k], cx.centroids[f][k]);
            hi[k] = std::fmax(hi[k], cx.centroids[f][k]);
        }
    const double ex = hi[0] - lo[0], ey = hi[1] - lo[1], ez = hi[2] - lo[2];
    // Ties go to the earlier axis: extents 2, 2 and 1 cut along x.
    const int axis = ex >= ez && ex >= ey ? 0 : ey >= ez ? 1 : 2;
    const double mid = (lo[axis] + hi[axis]) / 2.0;
    FaceList first, second;
    for (std::size_t f : p.faces) (cx.centroids[f][axis] <= mid ? first : second).push_back(f);
    // Coinciding centroids all land on one side. Halving the list leaves neither part empty for
    // the two or more faces the caller ensures, so repair makes progress: 5 faces become 2 and 3.
    if (first.empty() || second.empty()) {
        const std::size_t half = p.faces.size() / 2;
        first.assign(p.faces.begin(), p.faces.begin() + static_cast<std::ptrdiff_t>(half));
        second.assign(p.faces.begin() + static_cast<std::ptrdiff_t>(half), p.faces.end());
    }
    return {std::move(first), std::move(second)};
}

// Per face of the chart, its mean u (axis 0) or v (axis 1).
double mean_uv(const ChartParam& p, std::size_t i, int axis) {
    const VertexIndices& cv = p.corner_vertices[i];
    // A face without corners counts as 0 and so avoids a division by zero.
    if (cv.empty()) return 0.0;
    double s = 0.0;
    for (std::size_t v : cv) s += p.vertex_uvs[v][axis];
    return s / static_cast<double>(cv.size());
}

// Sorts whole faces by their mean coordinate, so a piece may reach across the cut line. The chart
// starts at the origin, which lets callers pass a plain fraction of its extent as the cut.
void cut_by_uv(const ChartParam& p, int axis, double cut, FaceList& first, FaceList& second) {
    first.clear();
    second.clear();
    for (std::size_t i = 0; i < p.faces.size(); ++i) (mean_uv(p, i, axis) <= cut ? first : second).push_back(p.faces[i]);
}

double faces_area(const UnwrapContext& cx, const FaceList& faces) {
    double a = 0.0;
    for (std::size_t f : faces) a += cx.areas[f];
    return a;
}

// The pieces of a cut's two parts (the first part's, then the second's), each flattened; nothing
// as soon as a piece has more than `max_bad` bad triangles.
std::optional<std::vector<ChartParam>> flatten_cut(UnwrapContext& cx, const FaceList& first, const FaceList& second,
                                                   std::uint64_t max_bad) {
    // A straight cut can leave a part in several islands, each of which needs its own map.
    std::vector<FaceList> pieces = (*cx.components)(first);
    for (FaceList& p : (*cx.components)(second)) pieces.push_back(std::move(p));
    std::vector<ChartParam> flat;
    flat.reserve(pieces.size());
    for (const FaceList& piece : pieces) {
        flat.push_back(cx.flatten(piece));
        if (flat.back().bad_triangles > max_bad) return std::nullopt;
    }
    return flat;
}

// A piece waiting to be flattened or checked. Fold repairs and packing splits raise the same
// depth, though their limits differ: 10 for folds, 4 for packing.
struct FlatItem {
    FaceList faces;
    std::uint64_t depth = 0;
    std::optional<ChartParam> param;  // already flattened by a packing split
};

// Flattening with fold repair and packing splits.
std::vector<ChartParam> flatten_charts(UnwrapContext& cx, std::vector<FaceList> charts) {
    // The least wasted area worth a cut, tied to the whole mesh so that small charts are left
    // alone: a mesh of area 100 gives 0.4.
    const double tau = 0.004 * std::fmax(cx.total_area, 1e-6);
    std::deque<FlatItem> queue;
    for (FaceList& c : charts) queue.push_back({std::move(c), 0, std::nullopt});
    std::vector<ChartParam> out;
    FaceList first, second;
    while (!queue.empty()) {
        FlatItem item = std::move(queue.front());
        queue.pop_front();
        ChartParam p = item.param ? std::move(*item.param) : cx.flatten(item.faces);
        const std::size_t nfaces = p.faces.size();

        // Folds are dealt with first. A folding chart that is a single face or already at depth 10
        // is kept, and neither can pass the packing test below, so packing splits only see charts
        // without bad triangles.
        if (p.bad_triangles > 0 && nfaces >= 2 && item.depth < 10) {
            auto [a, b] = fold_repair_parts(cx, p);
            for (const FaceList* part : {&a, &b})
                for (FaceList& piece : (*cx.components)(*part))
                    queue.push_back({std::move(piece), item.depth + 1, std::nullopt});
            continue;
        }

        const double rect = std::max(p.width * p.height, 1e-9);
        const double covered = faces_area(cx, p.faces);
        // With tau 0.4, a 2 by 1 chart covering 1.2 wastes 0.8 and fills 0.6 of its rectangle, so
        // cuts are tried.
        if (item.depth < 4 && nfaces >= 6 && rect - covered > tau && covered / rect < 0.82) {
            // Charged to both sides of every piece in the cost below, so that breaking a chart
            // into many small pieces is not free.
            const double pad = 0.005 * std::max(p.width, p.height);
            std::optional<double> best_cost;
            std::vector<ChartParam> best;
            for (int axis = 0; axis < 2; ++axis) {
                const double extent = axis == 0 ? p.width : p.height;
                for (double fraction : {0.28, 0.4, 0.5, 0.6, 0.72}) {
                    cut_by_uv(p, axis, fraction * extent, first, second);
                    // A single-face part is refused before the costly flattening.
                    if (first.size() < 2 || second.size() < 2) continue;
                    auto flat = flatten_cut(cx, first, second, 0);
                    if (!flat) continue;
                    double cost = 0.0;
                    for (const ChartParam& piece : *flat) cost += (piece.width + pad) * (piece.height + pad);
                    // A cut must save at least 8 percent: a rectangle of 2 needs a cost below
                    // 1.84. On equal costs the earlier candidate stays, u before v.
                    if (cost < 0.92 * rect && (!best_cost || cost < *best_cost)) {
                        best_cost = cost;
                        best = std::move(*flat);
                    }
                }
            }
            if (best_cost) {
                for (ChartParam& piece : best) {
                    // Copied first, because the piece moves into the queue item together with its
                    // own list. The map is kept, so the next round does not solve it again.
                    FaceList faces = piece.faces;
                    queue.push_back({std::move(faces), item.depth + 1, std::move(piece)});
                }
                continue;
            }
        }
        out.push_back(std::move(p));
    }
    return out;
}

// Charts much longer than the mesh is wide are cut across their long side.
std::vector<ChartParam> split_long_charts(UnwrapContext& cx, std::vector<ChartParam> charts) {
    // Compares a chart with the side of a square of the mesh's area: area 4 gives a limit of 2.3.
    const double limit = std::fmax(1.15 * std::sqrt(cx.total_area), 1e-4);
    std::deque<std::pair<ChartParam, std::uint64_t>> queue;
    for (ChartParam& c : charts) queue.push_back({std::move(c), 0});
    std::vector<ChartParam> out;
    FaceList first, second;
    while (!queue.empty()) {
        auto [q, depth] = std::move(queue.front());
        queue.pop_front();
        const double len = std::max(q.width, q.height);
        // Written as a negation so that a NaN length also ends here instead of being cut.
        if (depth >= 4 || q.faces.size() < 2 || !(len > limit)) {
            out.push_back(std::move(q));
            continue;
        }
        const int axis = q.width >= q.height ? 0 : 1;
        std::optional<double> best_metric;
        std::vector<ChartParam> best;
        for (double fraction : {0.5, 0.4, 0.6, 0.3, 0.7}) {
            cut_by_uv(q, axis, fraction * len, first, second);
            if (first.empty() || second.empty()) continue;
            // A piece may have as many bad triangles as the chart had, since a chart that still
            // folds can reach this stage.
            auto flat = flatten_cut(cx, first, second, q.bad_triangles);
            if (!flat) continue;
            double metric = 0.0;
            for (const ChartParam& piece : *flat) metric = std::max(metric, std::max(piece.width, piece.height));
            // The longest piece must be clearly shorter: a chart of length 3 needs all its pieces
            // below 2.7. Otherwise the chart is kept whole.
            if (metric < 0.9 * len && (!best_metric || metric < *best_metric)) {
                best_metric = metric;
                best = std::move(*flat);
            }
        }
        if (best_metric) {
            for (ChartParam& piece : best) queue.push_back({std::move(piece), depth + 1});
        } else {
            out.push_back(std::move(q));
        }
    }
    return out;
}

// Placements follow the order of the charts and use the charts' own units; write_uvs scales them
// by the side.
struct Atlas {
    std::vector<ChartPlacement> placements;
    double side = 1.0;  // the side that maps to 1
};

// Grows the square until the charts fit, then halves the interval to the smallest square that
// still holds them.
Atlas pack_atlas(const std::vector<ChartParam>& charts, float margin_arg) {
    std::vector<ChartSize> sizes;
    sizes.reserve(charts.size());
    double total = 0.0, longest = 0.0, sum_long = 0.0, sum_width = 0.0;
    for (const ChartParam& c : charts) {
        sizes.push_back({c.width, c.height});
        total += c.width * c.height;
        longest = std::max(longest, std::max(c.width, c.height));
        sum_long += std::max(c.width, c.height);
        sum_width += c.width;
    }
    const std::size_t n = sizes.size();
    double m = 0.0;
    // A margin that is not finite counts as none.
    if (std::isfinite(margin_arg)) {
        m = std::min(std::max(static_cast<double>(margin_arg), 0.0), 0.05);
        // The margin is a fraction of the side, so n gaps squared take n × m² of the square. The
        // cap holds that at 0.45 and starts to bite above 180 charts: 1000 charts get at most
        // about 0.021.
        if (m > 0 && n > 0) m = std::min(m, std::sqrt(0.45 / static_cast<double>(n)));
    }

    // Starts with ample room, at least 6.25 times the total chart area, so that growing is the
    // exception.
    double s = std::max(2 * longest, 2.5 * std::sqrt(total)) + 1e-4;
    bool fits = false;
    for (int attempt = 0; attempt < 64; ++attempt) {
        if (pack_charts_maxrects(sizes, s, m * s)) {
            fits = true;
            break;
        }
        s *= 1.5;
        if (!std::isfinite(s)) break;
    }
    std::optional<std::vector<ChartPlacement>> layout;
    if (fits) layout = pack_charts_maxrects(sizes, s * (1 + m), m * s);
    if (!layout) {
        m = 0.0;
        // Without margins, this side is longer than all charts laid end to end along their longer
        // sides.
        s = 1.1 * std::max(sum_long, 0.001);
        layout = pack_charts_maxrects(sizes, s, 0.0);
    }
    Atlas atlas;
    if (layout) {
        atlas.placements = std::move(*layout);
    } else {
        // Last resort without the packer: one unrotated row. Every chart thus has a placement,
        // which write_uvs relies on.
        double x = 0.0;
        for (const ChartSize& size : sizes) {
            atlas.placements.push_back({x, 0.0, 0});
            x += size.first;
        }
        s = std::max(std::max(longest, sum_width), 1e-4);
    }

    // A square must be at least as wide as the longest side and hold the total area, so the search
    // starts just below that bound. hi drops only together with new placements, so the two always
    // match. If no trial is taken, the layout found above stands.
    double lo = 0.96 * std::max(std::sqrt(total), longest), hi = s;
    for (int step = 0; step < 16; ++step) {
        // The bin is one gap larger than the square, and placements then move back by half a gap:
        // with m = 0.01 and mid = 2, the bin is 2.02 wide and each chart shifts by 0.01.
        const double mid = (hi + lo) / 2, p = m * mid;
        auto trial = pack_charts_maxrects(sizes, mid + p, p);
        bool taken = trial.has_value();
        // Stops at the first chart outside the square. Placements already shifted do not matter
        // then, because the whole trial is dropped.
        for (std::size_t i = 0; taken && i < n; ++i) {
            ChartPlacement& pl = (*trial)[i];
            const double x = pl.x - p / 2, y = pl.y - p / 2;
            const double w = pl.rotated ? sizes[i].second : sizes[i].first;
            const double h = pl.rotated ? sizes[i].first : sizes[i].second;
            taken = x >= -1e-9 && y >= -1e-9 && x + w <= mid + 1e-6 && y + h <= mid + 1e-6;
            pl.x = std::max(x, 0.0);
            pl.y = std::max(y, 0.0);
        }
        if (taken) {
            atlas.placements = std::move(*trial);
            hi = mid;
        } else {
            lo = mid;
        }
    }
    atlas.side = hi;
    return atlas;
}

// The clamp absorbs the small overshoot that packing tolerates. A NaN turns into 0, because fmax
// returns its other argument.
float atlas_coordinate(double value, double k) {
    return static_cast<float>(std::fmin(1.0, std::fmax(0.0, value * k)));
}

// Computes each chart vertex once and lets the corners look it up, so faces that share a chart
// vertex get identical UVs and no seam opens inside a chart.
void write_uvs(Mesh& mesh, const std::vector<ChartParam>& charts, const Atlas& atlas) {
    const double k = 1.0 / std::max(atlas.side, 1e-9);
    std::vector<Uv> atlas_uvs;
    for (std::size_t c = 0; c < charts.size(); ++c) {
        const ChartParam& chart = charts[c];
        const ChartPlacement& pl = atlas.placements[c];
        atlas_uvs.clear();
        for (ChartUv uv : chart.vertex_uvs) {
            // A quarter turn, not a mirror, so triangles keep their orientation. In a chart 3 wide
            // and 1 high, (3, 0) goes to (0, 0) and (0, 1) to (1, 3).
            if (pl.rotated) uv = {uv[1], chart.width - uv[0]};
            atlas_uvs.push_back({atlas_coordinate(uv[0] + pl.x, k), atlas_coordinate(uv[1] + pl.y, k)});
        }
        for (std::size_t i = 0; i < chart.faces.size(); ++i) {
            std::vector<Uv>& uvs = mesh.faces[chart.faces[i]].uvs;
            uvs.clear();
            for (std::size_t v : chart.corner_vertices[i]) uvs.push_back(atlas_uvs[v]);
        }
    }
}

// Needs the UVs already stored on the faces. Stretch compares each triangle's shape in space with
// its shape in the atlas, so uniform scaling costs nothing.
UnwrapStats measure_atlas(const Mesh& mesh, const std::vector<ChartParam>& charts) {
    UnwrapStats st;
    st.charts = charts.size();
    // Makes the shape measure 1 for an equilateral triangle: side 1 gives 3 / (4√3 × √3/4) = 1.
    // Thinner triangles score higher.
    const double sqrt3x4 = 4.0 * std::sqrt(3.0);
    double covered = 0.0, stretch_sum = 0.0;
    std::uint64_t measured = 0;
    for (const ChartParam& chart : charts)
        for (std::size_t f : chart.faces) {
            const Face& face = mesh.faces[f];
            for (const Triangle& t : triangulate_face_corners(mesh, f)) {
                const Uv& u0 = face.uvs[t[0]];
                const Uv& u1 = face.uvs[t[1]];
                const Uv& u2 = face.uvs[t[2]];
                // Differences in f32, as stored, then widened.
                const double ax = float(u1[0] - u0[0]), ay = float(u1[1] - u0[1]);
                const double bx = float(u2[0] - u0[0]), by = float(u2[1] - u0[1]);
                const double cx = float(u2[0] - u1[0]), cy = float(u2[1] - u1[1]);
                const double a = (ax * by - ay * bx) / 2.0;
                covered += std::fabs(a);
                // The small threshold keeps rounding on collapsed triangles from counting as
                // inversion.
                if (a < -1e-10) ++st.inverted;
                const Vec3& p0 = mesh.positions[face.vertex_indices[t[0]]];
                const Vec3& p1 = mesh.positions[face.vertex_indices[t[1]]];
                const Vec3& p2 = mesh.positions[face.vertex_indices[t[2]]];
                const double area3 = length(cross(p1 - p0, p2 - p0)) / 2.0;
                // Collapsed triangles would divide by almost zero. The negated test also skips NaN
                // areas. They still count towards coverage and inversion above.
                if (!(std::fabs(a) > 1e-12 && area3 > 1e-12)) continue;
                const double q3 =
                    (length_squared(p1 - p0) + length_squared(p2 - p1) + length_squared(p0 - p2)) / (sqrt3x4 * area3);
                const double quv = (ax * ax + ay * ay + bx * bx + by * by + cx * cx + cy * cy) / (sqrt3x4 * std::fabs(a));
                // Taking the larger of both ratios treats squashing and slimming alike: measures 1
                // and 2 give 2 either way round.
                const double t_ratio = std::fmax(quv / std::fmax(q3, 1e-9), q3 / std::fmax(quv, 1e-9));
                // Capped at 20, so that a few slivers cannot dominate the mean.
                stretch_sum += std::fmin(std::fmax(t_ratio, 1.0), 20.0);
                ++measured;
            }
        }
    st.utilization = std::fmin(std::fmax(covered, 0.0), 1.0);
    // A plain mean per triangle, not weighted by area; 1 when none could be measured.
    st.stretch = measured > 0 ? stretch_sum / static_cast<double>(measured) : 1.0;
    return st;
}

} // namespace

// Only an edge with exactly two faces joins them; borders and edges shared by three or more faces
// separate charts.
FaceAdjacency face_adjacency(const Mesh& mesh) {
    FaceAdjacency adj(mesh.faces.size());
    const EdgeFaceMaps maps = edge_face_map(mesh.faces);
    for (const auto& [edge, faces] : maps.edge_faces)
        if (faces.size() == 2) {
            adj[faces[0]].push_back(faces[1]);
            adj[faces[1]].push_back(faces[0]);
        }
    for (auto& list : adj) {
        // Faces that share two edges were entered twice. Sorting also fixes the order in which
        // neighbours are visited, which decides how charts grow.
        std::sort(list.begin(), list.end());
        list.erase(std::unique(list.begin(), list.end()), list.end());
    }
    return adj;
}

std::vector<std::vector<std::size_t>> face_components(std::span<const std::size_t> faces,
                                                      const FaceAdjacency& adjacency) {
    // Allocates stamps for the whole mesh on each call; the stages above share one search instead.
    ComponentSearch search(adjacency);
    return search(faces);
}

// The only error is a mesh without faces or positions, returned before anything is changed. UVs
// already on the faces are replaced.
plexa::expected<UnwrapStats, std::string> unwrap_uv(Mesh& mesh, double crease_angle_deg, float margin,
                                                    LscmCounters* counters) {
    if (mesh.faces.empty() || mesh.positions.empty()) return plexa::unexpected(std::string("unwrap: empty mesh"));
    // Keeps the crease between 5 and 179 degrees, where the cosine falls steadily, so a larger
    // angle accepts more neighbours. A NaN becomes 5.
    const double angle = std::fmin(std::fmax(crease_angle_deg, 5.0), 179.0);
    const double cos_crease = std::cos(angle * std::numbers::pi / 180.0);

    const std::size_t nf = mesh.faces.size();
    UnwrapContext cx{mesh, face_adjacency(mesh), {}, {}, {}, {}, 0.0, counters, std::nullopt};
    cx.components.emplace(cx.adjacency);
    cx.normals.resize(nf);
    cx.degenerate.resize(nf);
    cx.centroids.resize(nf);
    cx.areas.resize(nf);
    for (std::size_t f = 0; f < nf; ++f) {
        cx.normals[f] = face_normal(mesh, f);
        // Squared length, so this means a normal no longer than 1e-9.
        cx.degenerate[f] = length_squared(cx.normals[f]) <= 1e-18;
        const auto& vi = mesh.faces[f].vertex_indices;
        Vec3 c{0.0, 0.0, 0.0};
        for (std::size_t v : vi) c += mesh.positions[v];
        if (!vi.empty()) c = c / static_cast<double>(vi.size());
        cx.centroids[f] = c;
        cx.areas[f] = face_area(mesh, f);
        cx.total_area += cx.areas[f];
    }

    std::vector<FaceList> charts = open_closed_charts(cx, grow_charts(cx, cos_crease));
    std::vector<ChartParam> flat = split_long_charts(cx, flatten_charts(cx, std::move(charts)));
    const Atlas atlas = pack_atlas(flat, margin);
    write_uvs(mesh, flat, atlas);
    return measure_atlas(mesh, flat);
}

std::string format_unwrap_stats(const UnwrapStats& stats) {
    // Utilization is stored as a fraction and shown in percent, so 0.75 is passed on as 75.
    return fill_message("uv: charts={} util={:.1}% stretch={:.3} inv={}",
                        {std::to_string(stats.charts), format_fixed(stats.utilization * 100.0, 1),
                         format_fixed(stats.stretch, 3), std::to_string(stats.inverted)});
}

} // namespace plexa
