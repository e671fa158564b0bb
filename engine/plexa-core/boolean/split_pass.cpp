#include "plexa-core/boolean/split_pass.hpp"

#include <algorithm>
#include <cmath>

#include "plexa-core/boolean/curve_split.hpp"
#include "plexa-core/boolean/inside.hpp"
#include "plexa-core/small_vector.hpp"

namespace plexa {

namespace {

constexpr double plane_eps = PLANE_EPS;
constexpr double range_eps = 1e-5;

using Points = SmallVector<Vec3, 8>;

struct Piece {
    Points points;
    Vec3 box_min, box_max;
};

void set_box(Piece& piece) {
    const double inf = std::numeric_limits<double>::infinity();
    piece.box_min = {inf, inf, inf};
    piece.box_max = {-inf, -inf, -inf};
    for (const Vec3& p : piece.points)
        for (int k = 0; k < 3; ++k) {
            piece.box_min[k] = min_skip_nan(piece.box_min[k], p[k]);
            piece.box_max[k] = max_skip_nan(piece.box_max[k], p[k]);
        }
}

bool boxes_overlap(const Vec3& amin, const Vec3& amax, const Vec3& bmin, const Vec3& bmax, double pad) {
    for (int k = 0; k < 3; ++k)
        if (!(amin[k] <= bmax[k] + pad && amax[k] >= bmin[k] - pad)) return false;
    return true;
}

// True when `second` lies wholly beyond one edge of `first`, measured in T's plane.
bool separated_in_plane(const SoupTriangle& first, const SoupTriangle& second, const Vec3& n_t) {
    for (int e = 0; e < 3; ++e) {
        const Vec3& p = first.corners[e];
        const Vec3& q = first.corners[(e + 1) % 3];
        const Vec3& r = first.corners[(e + 2) % 3];
        Vec3 m = cross(n_t, q - p);
        const double len = length(m);
        if (len < 1e-12) continue;
        m = m / len;
        if (dot(m, r - p) > 0) m = m * -1.0;
        bool all_out = true;
        for (const Vec3& s : second.corners)
            if (!(dot(m, s - p) > plane_eps)) {
                all_out = false;
                break;
            }
        if (all_out) return true;
    }
    return false;
}

// Height of the ear (prev, cur, next) over its longest side.
double ear_quality(const Vec3& prev, const Vec3& cur, const Vec3& next) {
    const double area2 = length(cross(cur - prev, next - prev));
    const double longest = max_skip_nan(max_skip_nan(length(cur - prev), length(next - cur)),
                                     max_skip_nan(length(prev - next), 1e-12));
    return area2 / longest;
}

// Drops repeated points and points that lie on the line through their neighbours.
void clean_piece_polygon(Points& pts) {
    Points kept;
    for (const Vec3& p : pts)
        if (kept.empty() || length_squared(p - kept.back()) > 1e-14) kept.push_back(p);
    while (kept.size() > 1 && length_squared(kept.back() - kept.front()) <= 1e-14) kept.pop_back();
    bool removed = true;
    while (removed && kept.size() >= 3) {
        removed = false;
        const std::size_t n = kept.size();
        for (std::size_t i = 0; i < n; ++i) {
            const Vec3& prev = kept[(i + n - 1) % n];
            const Vec3& cur = kept[i];
            const Vec3& next = kept[(i + 1) % n];
            const Vec3 base = next - prev;
            const double blen = length(base);
            bool drop = blen <= 1e-12;
            if (!drop) drop = length(cross(cur - prev, base)) / blen < 1e-7;
            if (drop) {
                kept.erase(kept.begin() + i);
                removed = true;
                break;
            }
        }
    }
    pts = std::move(kept);
}

struct PassScratch {
    std::vector<std::uint32_t> candidates;
    std::vector<Piece> pieces, next_pieces;
    std::vector<CutRecord> cuts;
    Points poly;
    bool cut_by_planes = false; // some triangle went to the planar cuts
};

void emit(std::vector<BooleanFragment>& out, const SoupTriangle& t, const Vec3& a, const Vec3& b, const Vec3& c) {
    out.push_back(BooleanFragment{{a, b, c}, t.face_id, t.tag_set, t.material_index});
}

void emit_piece(std::vector<BooleanFragment>& out, const SoupTriangle& t, Points& pts, bool reversed) {
    clean_piece_polygon(pts);
    if (pts.size() < 3) return;
    while (pts.size() > 3) {
        const std::size_t n = pts.size();
        std::size_t best = 0;
        double best_h = -1.0;
        bool found = false;
        for (std::size_t i = 0; i < n; ++i) {
            const Vec3& prev = pts[(i + n - 1) % n];
            const Vec3& cur = pts[i];
            const Vec3& next = pts[(i + 1) % n];
            if (!(dot(cross(cur - prev, next - prev), t.normal) > 0)) continue;
            const double h = ear_quality(prev, cur, next);
            if (!found || h > best_h) {
                best = i;
                best_h = h;
                found = true;
            }
        }
        const Vec3 prev = pts[(best + n - 1) % n];
        const Vec3 cur = pts[best];
        const Vec3 next = pts[(best + 1) % n];
        if (!found) best_h = ear_quality(prev, cur, next);
        if (best_h > 1e-8) {
            if (reversed) emit(out, t, prev, next, cur);
            else emit(out, t, prev, cur, next);
        }
        pts.erase(pts.begin() + best);
    }
    if (ear_quality(pts[0], pts[1], pts[2]) > 1e-8) {
        if (reversed) emit(out, t, pts[0], pts[2], pts[1]);
        else emit(out, t, pts[0], pts[1], pts[2]);
    }
}

// Applies one cut to every piece; a piece the cut's plane and range do not split passes as is.
void apply_cut(const CutRecord& k, const std::vector<Piece>& pieces, std::vector<Piece>& out) {
    out.clear();
    SmallVector<double, 8> d;
    for (const Piece& piece : pieces) {
        if (!boxes_overlap(piece.box_min, piece.box_max, k.box_min, k.box_max, range_eps)) {
            out.push_back(piece);
            continue;
        }
        const std::size_t n = piece.points.size();
        d.clear();
        bool pos = false, neg = false;
        for (const Vec3& p : piece.points) {
            const double dj = dot(k.plane_normal, p) - k.plane_offset;
            d.push_back(dj);
            pos = pos || dj > plane_eps;
            neg = neg || dj < -plane_eps;
        }
        if (!(pos && neg)) {
            out.push_back(piece);
            continue;
        }
        auto crossing = [&](std::size_t j) {
            const std::size_t i = (j + 1) % n;
            const double t = std::clamp(d[j] / (d[j] - d[i]), 0.0, 1.0);
            return piece.points[j] + (piece.points[i] - piece.points[j]) * t;
        };
        auto strictly_crosses = [&](std::size_t j) {
            const std::size_t i = (j + 1) % n;
            return (d[j] > plane_eps && d[i] < -plane_eps) || (d[j] < -plane_eps && d[i] > plane_eps);
        };
        double lo = std::numeric_limits<double>::infinity(), hi = -lo;
        for (std::size_t j = 0; j < n; ++j) {
            if (std::abs(d[j]) <= plane_eps) {
                const double t = dot(k.line_dir, piece.points[j]);
                lo = min_skip_nan(lo, t);
                hi = max_skip_nan(hi, t);
            }
            if (strictly_crosses(j)) {
                const double t = dot(k.line_dir, crossing(j));
                lo = min_skip_nan(lo, t);
                hi = max_skip_nan(hi, t);
            }
        }
        if (hi < k.t_min - range_eps || lo > k.t_max + range_eps) {
            out.push_back(piece);
            continue;
        }
        Piece front, back;
        for (std::size_t j = 0; j < n; ++j) {
            if (d[j] >= -plane_eps) front.points.push_back(piece.points[j]);
            if (d[j] <= plane_eps) back.points.push_back(piece.points[j]);
            if (strictly_crosses(j)) {
                const Vec3 x = crossing(j);
                front.points.push_back(x);
                back.points.push_back(x);
            }
        }
        if (front.points.size() >= 3) {
            set_box(front);
            out.push_back(std::move(front));
        }
        if (back.points.size() >= 3) {
            set_box(back);
            out.push_back(std::move(back));
        }
    }
}

} // namespace

std::optional<bool> keep_piece(BooleanOp op, bool is_first, PieceClass cls) {
    switch (op) {
    case BooleanOp::Union:
        if (cls == PieceClass::Outside || (is_first && cls == PieceClass::CoplanarSame)) return false;
        return std::nullopt;
    case BooleanOp::Intersection:
        if (cls == PieceClass::Inside || (is_first && cls == PieceClass::CoplanarSame)) return false;
        return std::nullopt;
    case BooleanOp::Difference:
        if (is_first) {
            if (cls == PieceClass::Outside || cls == PieceClass::CoplanarOpposite) return false;
            return std::nullopt;
        }
        if (cls == PieceClass::Inside) return true;
        return std::nullopt;
    }
    return std::nullopt;
}

std::optional<Interval> triangle_line_interval(const std::array<Vec3, 3>& corners, const std::array<double, 3>& d,
                                               const Vec3& dir) {
    return plane_crossing_interval(corners, d, dir, plane_eps);
}

void record_cut(std::vector<CutRecord>& cuts, Vec3 n, double d, Vec3 u, double t0, double t1, const Vec3& box_min,
                const Vec3& box_max) {
    const double lead = std::abs(n[0]) > 1e-7 ? n[0] : (std::abs(n[1]) > 1e-7 ? n[1] : n[2]);
    if (lead < 0) {
        n = n * -1.0;
        d = -d;
    }
    for (CutRecord& r : cuts) {
        if (!(dot(r.plane_normal, n) > 0.99999999 && std::abs(r.plane_offset - d) < 1e-6)) continue;
        const double along = dot(r.line_dir, u);
        if (!(std::abs(along) > 0.999999)) continue;
        if (along < 0) {
            u = u * -1.0;
            const double s0 = -t1, s1 = -t0;
            t0 = s0;
            t1 = s1;
        }
        if (t1 >= r.t_min - 1e-4 && t0 <= r.t_max + 1e-4) {
            r.t_min = min_skip_nan(r.t_min, t0);
            r.t_max = max_skip_nan(r.t_max, t1);
            for (int k = 0; k < 3; ++k) {
                r.box_min[k] = min_skip_nan(r.box_min[k], box_min[k]);
                r.box_max[k] = max_skip_nan(r.box_max[k], box_max[k]);
            }
            return;
        }
    }
    cuts.push_back(CutRecord{box_min, box_max, n, d, u, t0, t1});
}

namespace {

// The cuts that the other operand's nearby triangles make through `t` (coplanar ones by their
// edges), merged along shared planes and lines.
void collect_plane_cuts(const SoupTriangle& t, std::span<const SoupTriangle> other,
                        std::span<const std::uint32_t> candidates, std::vector<CutRecord>& cuts) {
    const Vec3& n_t = t.normal;
    const double d_t = t.plane_offset;
    cuts.clear();
    for (std::uint32_t oi : candidates) {
        const SoupTriangle& o = other[oi];
        std::array<double, 3> d_o;
        for (int k = 0; k < 3; ++k) d_o[k] = dot(n_t, o.corners[k]) - d_t;
        if (all_beyond(d_o, plane_eps)) continue;
        const Vec3& n_o = o.normal;
        if (within_one_plane(t, o)) {
            if (separated_in_plane(t, o, n_t) || separated_in_plane(o, t, n_t)) continue;
            for (int e = 0; e < 3; ++e) {
                const Vec3& u0 = o.corners[e];
                const Vec3& v0 = o.corners[(e + 1) % 3];
                const double len = length(v0 - u0);
                if (len < 1e-12) continue;
                const Vec3 u = (v0 - u0) / len;
                const Vec3 m = normalized_or_zero(cross(n_t, u));
                if (length_squared(m) < 1e-12) continue;
                const double tu = dot(u, u0), tv = dot(u, v0);
                Vec3 bmin, bmax;
                for (int k = 0; k < 3; ++k) {
                    bmin[k] = min_skip_nan(u0[k], v0[k]);
                    bmax[k] = max_skip_nan(u0[k], v0[k]);
                }
                record_cut(cuts, m, dot(m, u0), u, min_skip_nan(tu, tv), max_skip_nan(tu, tv), bmin, bmax);
            }
            continue;
        }
        std::array<double, 3> d_tt;
        for (int k = 0; k < 3; ++k) d_tt[k] = dot(n_o, t.corners[k]) - o.plane_offset;
        if (all_beyond(d_tt, plane_eps)) continue;
        Vec3 line = cross(n_t, n_o);
        const double llen = length(line);
        if (llen < 1e-12) continue;
        line = line / llen;
        const auto io = triangle_line_interval(o.corners, d_o, line);
        const auto it = triangle_line_interval(t.corners, d_tt, line);
        if (!io || !it) continue;
        if (io->first - range_eps > it->second || it->first - range_eps > io->second) continue;
        record_cut(cuts, n_o, o.plane_offset, line, io->first, io->second, o.box_min, o.box_max);
    }

}

// The class of a point on a face of the other operand in one plane with `t`: the first candidate
// within_one_plane of `t` whose edges all have the point on their inner side (within plane_eps).
std::optional<PieceClass> coplanar_class(const SoupTriangle& t, std::span<const SoupTriangle> other,
                                         std::span<const std::uint32_t> candidates, const Vec3& centre) {
    for (std::uint32_t oi : candidates) {
        const SoupTriangle& o = other[oi];
        const double nn = dot(o.normal, t.normal);
        if (!within_one_plane(t, o)) continue;
        bool within = true;
        for (int e = 0; e < 3 && within; ++e) {
            const Vec3& p = o.corners[e];
            const Vec3& q = o.corners[(e + 1) % 3];
            within = dot(o.normal, cross(q - p, centre - p)) >= -plane_eps;
        }
        if (!within) continue;
        return nn > 0 ? PieceClass::CoplanarSame : PieceClass::CoplanarOpposite;
    }
    return std::nullopt;
}

Vec3 piece_centre(const Points& points) {
    Vec3 centre{0.0, 0.0, 0.0};
    for (const Vec3& p : points) centre += p;
    return centre / static_cast<double>(points.size());
}

// Splits `t` by the cut list, classifies every piece (on a parallel face of the other operand,
// else by the inside test) and emits the kept ones. Returns whether some piece lies inside the
// other operand or on one of its faces facing the same way.
template <class Inside>
bool cut_and_emit(const SoupTriangle& t, std::span<const SoupTriangle> other, std::span<const std::uint32_t> candidates,
                  BooleanOp op, bool is_first, PassScratch& s, Inside& inside, std::vector<BooleanFragment>& out) {
    s.pieces.clear();
    Piece whole;
    whole.points = {t.corners[0], t.corners[1], t.corners[2]};
    whole.box_min = t.box_min;
    whole.box_max = t.box_max;
    s.pieces.push_back(std::move(whole));
    for (const CutRecord& k : s.cuts) {
        if (s.pieces.size() >= MAX_PIECES) break;
        apply_cut(k, s.pieces, s.next_pieces);
        std::swap(s.pieces, s.next_pieces);
    }
    bool overlap = false;
    for (Piece& piece : s.pieces) {
        const Vec3 centre = piece_centre(piece.points);
        std::optional<PieceClass> cls = coplanar_class(t, other, candidates, centre);
        if (!cls) cls = inside(centre) ? PieceClass::Inside : PieceClass::Outside;
        overlap = overlap || *cls == PieceClass::Inside || *cls == PieceClass::CoplanarSame;
        const auto rev = keep_piece(op, is_first, *cls);
        if (!rev) continue;
        s.poly = piece.points;
        emit_piece(out, t, s.poly, *rev);
    }
    return overlap;
}

// The pass's inside test as the curve split asks it.
template <class Inside> class InsideAdapter final : public InsideQuery {
public:
    explicit InsideAdapter(Inside& f) : f_(f) {}
    bool inside(const Vec3& p) override { return f_(p); }

private:
    Inside& f_;
};

// A triangle with candidates: cut along the curve when every meeting is in general position,
// else by planes. False when no candidate crosses it (nothing is emitted then). `overlap` (when
// given) tells whether some of it lies inside the other operand or on one of its faces facing
// the same way.
template <class Inside>
bool split_near(const SoupTriangle& t, std::span<const SoupTriangle> other, std::span<const std::uint32_t> candidates,
                BooleanOp op, bool is_first, PassScratch& s, CurveSplitter& curve, Inside& inside,
                std::vector<BooleanFragment>& out, std::array<std::int8_t, 3>* corner_class, bool* overlap = nullptr) {
    // In general position the triangle is cut along the curve itself, with points both operands
    // share; only degenerate meetings (coplanar faces, a corner on a face, an edge through an
    // edge) are cut by whole planes within the tolerances.
    InsideAdapter<Inside> query(inside);
    const CurveSplit along_curve = curve.split(t, other, candidates, op, is_first, out, corner_class, &query);
    if (along_curve == CurveSplit::Split) {
        if (overlap) *overlap = curve.overlap();
        return true;
    }
    if (along_curve == CurveSplit::Uncut) return false;
    s.cut_by_planes = true;
    collect_plane_cuts(t, other, candidates, s.cuts);
    const bool inner = cut_and_emit(t, other, candidates, op, is_first, s, inside, out);
    if (overlap) *overlap = inner;
    return true;
}

void prepare(PassScratch& s) {
    s.candidates.reserve(32);
    s.pieces.reserve(16);
    s.next_pieces.reserve(16);
    s.cuts.reserve(16);
}

// The triangles whose boxes meet t's within the slack, in soup order. The tree's query lists whole
// leaves, so its list also holds leaf mates of the real candidates; with only the real ones, in
// order, the cuts, the coplanar lookup and the curve's nodes are the same for any tree.
void near_candidates(const TriangleBvh& tree, std::span<const SoupTriangle> other, const SoupTriangle& t,
                     std::vector<std::uint32_t>& out) {
    query_triangle_bvh(tree, t.box_min, t.box_max, CANDIDATE_SLACK, out);
    std::erase_if(out, [&](std::uint32_t o) { return !boxes_near(t, other[o]); });
    std::sort(out.begin(), out.end());
}

} // namespace

std::vector<BooleanFragment> classify_operand_fragments(std::span<const SoupTriangle> own,
                                                        std::span<const SoupTriangle> other,
                                                        const TriangleBvh& other_tree, BooleanOp op, bool is_first,
                                                        const SoupTopology& topology, bool exact_beside,
                                                        PassReport* report) {
    std::vector<BooleanFragment> out;
    out.reserve(own.size());
    PassScratch s;
    prepare(s);
    CurveSplitter curve;
    curve.set_own_surface(own, nullptr);
    curve.set_exact_beside(exact_beside);
    InsideTester tester(other, other_tree);
    auto inside = [&](const Vec3& p) { return tester.inside(p); };

    Vec3 rmin = other_tree.root_min, rmax = other_tree.root_max;
    for (int k = 0; k < 3; ++k) {
        rmin[k] -= range_eps;
        rmax[k] += range_eps;
    }
    const bool keep_far = op == BooleanOp::Union || (op == BooleanOp::Difference && is_first);
    auto is_far = [&](const SoupTriangle& t) { return !boxes_overlap(t.box_min, t.box_max, rmin, rmax, 0.0); };

    // Triangles without candidates lie apart from the other operand. When it is closed, two such
    // triangles that share a vertex are on the same side of it: a surface between their centroids
    // would have to cross the two triangles and so be a candidate of one. Each group of them
    // joined through shared vertices then takes the class of its first member's centroid (or
    // outside, when a member lies beyond the other's box), which is what testing every centroid
    // gives, at one test per group.
    std::vector<std::int8_t> free_class;
    std::vector<std::array<std::uint32_t, 2>> near_first;  // triangle, start in near_list
    std::vector<std::uint32_t> near_list;
    if (topology.other_closed && topology.own_corners.size() == own.size() && !own.empty()) {
        constexpr std::uint32_t none = ~0u;
        std::vector<std::uint32_t> group(own.size(), none), first_at(topology.own_vertices, none);
        auto root = [&](std::uint32_t i) {
            while (group[i] != i) i = group[i] = group[group[i]];
            return i;
        };
        std::vector<std::uint8_t> far(own.size(), 0);
        for (std::size_t i = 0; i < own.size(); ++i) {
            const SoupTriangle& t = own[i];
            far[i] = is_far(t);
            if (!far[i]) {
                near_candidates(other_tree, other, t, s.candidates);
                if (!s.candidates.empty()) {
                    // Kept for the sweep below.
                    near_first.push_back({static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(near_list.size())});
                    near_list.insert(near_list.end(), s.candidates.begin(), s.candidates.end());
                    continue;
                }
            }
            const auto ti = static_cast<std::uint32_t>(i);
            group[ti] = ti;
            for (std::uint32_t v : topology.own_corners[i]) {
                if (v >= first_at.size()) continue;
                if (first_at[v] == none) {
                    first_at[v] = ti;
                    continue;
                }
                const std::uint32_t r1 = root(ti), r2 = root(first_at[v]);
                if (r1 != r2) group[std::max(r1, r2)] = std::min(r1, r2);
            }
        }
        free_class.assign(own.size(), -1);  // per group root: 0 outside, 1 inside
        for (std::size_t i = 0; i < own.size(); ++i)
            if (group[i] != none && far[i]) free_class[root(static_cast<std::uint32_t>(i))] = 0;
        for (std::size_t i = 0; i < own.size(); ++i) {
            if (group[i] == none) continue;
            const std::uint32_t r = root(static_cast<std::uint32_t>(i));
            if (free_class[r] < 0) free_class[r] = inside(own[i].centroid) ? 1 : 0;
            free_class[i] = free_class[r];
        }
    }

    std::size_t near_next = 0;
    for (std::size_t ti = 0; ti < own.size(); ++ti) {
        const SoupTriangle& t = own[ti];
        const Vec3& a = t.corners[0];
        const Vec3& b = t.corners[1];
        const Vec3& c = t.corners[2];
        if (is_far(t)) {
            if (keep_far) emit(out, t, a, b, c);
            continue;
        }
        bool apart;
        if (free_class.empty()) {
            near_candidates(other_tree, other, t, s.candidates);
            apart = s.candidates.empty();
        } else if (free_class[ti] >= 0) {
            apart = true;
        } else {
            // The next kept list is this triangle's.
            const std::uint32_t from = near_first[near_next][1];
            const std::uint32_t to = near_next + 1 < near_first.size() ? near_first[near_next + 1][1]
                                                                        : static_cast<std::uint32_t>(near_list.size());
            ++near_next;
            s.candidates.assign(near_list.begin() + from, near_list.begin() + to);
            apart = false;
        }
        if (apart) {
            const bool in = free_class.empty() ? inside(t.centroid) : free_class[ti] == 1;
            if (const auto rev = keep_piece(op, is_first, in ? PieceClass::Inside : PieceClass::Outside)) {
                if (*rev) emit(out, t, a, c, b);
                else emit(out, t, a, b, c);
            }
            continue;
        }
        if (split_near(t, other, s.candidates, op, is_first, s, curve, inside, out, nullptr)) continue;
        // No candidate crosses it: the triangle is classified whole.
        s.cuts.clear();
        cut_and_emit(t, other, s.candidates, op, is_first, s, inside, out);
    }
    if (report) *report = {curve.took_exact_sides(), s.cut_by_planes};
    return out;
}

namespace {

// Inside tests against the whole other operand, answering exactly as point_inside_solid on the
// soup of all its triangles and their tree, set up on the first query (most passes never ask:
// their free triangles take the side of a cut neighbour's corner). The pieces of triangles that
// meet the other operand in degenerate ways lie in the box of the own near triangles; a ray from
// there can reach only the triangles whose padded boxes, seen along the probe direction, overlap
// that box, so those alone are walked (a triangle a ray cannot reach only ever misses). The root
// box test and the winding fallback still take the whole operand.
class WholeOperandInside {
public:
    WholeOperandInside(const LocalPassSide& other, std::span<const SoupTriangle> own_near) : other_(other) {
        const double inf = std::numeric_limits<double>::infinity();
        region_min_ = {inf, inf, inf};
        region_max_ = {-inf, -inf, -inf};
        for (const SoupTriangle& t : own_near)
            for (int k = 0; k < 3; ++k) {
                region_min_[k] = min_skip_nan(region_min_[k], t.box_min[k]);
                region_max_[k] = max_skip_nan(region_max_[k], t.box_max[k]);
            }
    }
    bool operator()(const Vec3& p) {
        const OperandTriangles& o = other_.tris;
        for (int k = 0; k < 3; ++k)
            if (!(p[k] + 1e-6 >= o.box_min[k]) || !(p[k] - 1e-6 <= o.box_max[k])) return false;
        bool in_region = true;
        for (int k = 0; k < 3; ++k) in_region = in_region && p[k] >= region_min_[k] && p[k] <= region_max_[k];
        if (!in_region) return whole(p);
        if (!reachable_ready_) build_reachable();
        if (const auto parity = ray_parity(reachable_, reachable_tree_, p)) return *parity;
        double sum = 0.0;
        for (std::size_t i = 0; i < o.tri.size(); ++i) sum += triangle_solid_angle(corner_triangle(i), p);
        return std::abs(sum / 12.566370614359172) > 0.5;
    }

private:
    SoupTriangle corner_triangle(std::size_t i) const {
        const auto& t = other_.tris.tri[i];
        SoupTriangle s{};
        s.corners = {other_.positions[t[0]], other_.positions[t[1]], other_.positions[t[2]]};
        return s;
    }
    bool whole(const Vec3& p) {
        if (!tester_) {
            const auto n = static_cast<std::uint32_t>(other_.tris.tri.size());
            soup_.reserve(n);
            for (std::uint32_t i = 0; i < n; ++i) {
                const auto& t = other_.tris.tri[i];
                soup_.push_back(*make_soup_triangle(other_.positions[t[0]], other_.positions[t[1]], other_.positions[t[2]]));
            }
            tree_ = build_triangle_bvh(soup_);
            tester_.emplace(soup_, tree_);
        }
        return tester_->inside(p);
    }
    void build_reachable() {
        reachable_ready_ = true;
        // The region and each padded box projected on two axes across the direction and on the
        // direction itself; widened by far more than the slab tests can round.
        struct Frame {
            Vec3 d, e1, e2;
        };
        std::array<Frame, 2> frames;
        for (int k = 0; k < 2; ++k) {
            const Vec3& d = PROBE_DIRECTIONS[k].dir;
            const Vec3 e1 = normalized_or_zero(cross(d, Vec3{0.0, 0.0, 1.0}));
            frames[k] = {d, e1, normalized_or_zero(cross(d, e1))};
        }
        auto interval = [](const Vec3& axis, const Vec3& lo, const Vec3& hi) {
            const Vec3 c = (lo + hi) * 0.5, h = (hi - lo) * 0.5;
            const double mid = dot(axis, c);
            const double half = std::abs(axis[0]) * h[0] + std::abs(axis[1]) * h[1] + std::abs(axis[2]) * h[2];
            const double margin = 1e-9 * (1.0 + std::abs(mid) + half);
            return std::pair{mid - half - margin, mid + half + margin};
        };
        std::array<std::array<std::pair<double, double>, 3>, 2> region;
        for (int k = 0; k < 2; ++k)
            region[k] = {interval(frames[k].d, region_min_, region_max_), interval(frames[k].e1, region_min_, region_max_),
                         interval(frames[k].e2, region_min_, region_max_)};
        const OperandTriangles& o = other_.tris;
        for (std::uint32_t i = 0; i < o.tri.size(); ++i) {
            Vec3 lo, hi;
            operand_triangle_box(o, other_.positions, i, lo, hi);
            bool reach = false;
            if (!all_finite(lo) || !all_finite(hi)) {
                reach = true;
            } else {
                const double pad = padded_slab_margin(lo, hi);
                const Vec3 plo = lo - Vec3{pad, pad, pad}, phi = hi + Vec3{pad, pad, pad};
                for (int k = 0; k < 2 && !reach; ++k) {
                    const auto along = interval(frames[k].d, plo, phi);
                    const auto u = interval(frames[k].e1, plo, phi), v = interval(frames[k].e2, plo, phi);
                    reach = along.second >= region[k][0].first && u.second >= region[k][1].first &&
                            u.first <= region[k][1].second && v.second >= region[k][2].first &&
                            v.first <= region[k][2].second;
                }
            }
            if (reach) {
                const auto& t = o.tri[i];
                reachable_.push_back(*make_soup_triangle(other_.positions[t[0]], other_.positions[t[1]], other_.positions[t[2]]));
            }
        }
        reachable_tree_ = build_triangle_bvh(reachable_);
    }

    const LocalPassSide& other_;
    Vec3 region_min_, region_max_;
    bool reachable_ready_ = false;
    std::vector<SoupTriangle> reachable_;
    TriangleBvh reachable_tree_;
    std::vector<SoupTriangle> soup_;
    TriangleBvh tree_;
    std::optional<InsideTester> tester_;
};

} // namespace

void classify_operand_local(const LocalPassSide& own, const LocalPassSide& other, BooleanOp op, bool is_first,
                            LocalPassResult& out, bool exact_beside) {
    const auto& tri = own.tris.tri;
    const auto n = static_cast<std::uint32_t>(tri.size());
    const std::size_t nv = own.tris.vertices;
    const auto& P = own.positions;
    out.kept.clear();
    out.fragments.clear();
    out.overlap = false;
    out.reversed = op == BooleanOp::Difference && !is_first;
    const bool keep_far = op == BooleanOp::Union || (op == BooleanOp::Difference && is_first);

    enum Fate : std::uint8_t { Dropped, Kept, Free };
    std::vector<std::uint8_t> fate(n, Dropped);
    // Per vertex: a corner of a far triangle; of a cut triangle on the outside, on the inside.
    enum : std::uint8_t { FarCorner = 1, CutOutside = 2, CutInside = 4 };
    std::vector<std::uint8_t> corner(nv, 0);
    PassScratch s;
    prepare(s);
    CurveSplitter curve;
    curve.set_own_surface(own.near_soup, &own.near_tree);
    curve.set_exact_beside(exact_beside);
    WholeOperandInside inside(other, own.near_soup);
    // A whole triangle that the weld of the fragments would drop as flat is dropped here: tiny
    // and, of its exact corners, flat for its size.
    auto survives_weld = [&](std::uint32_t i) {
        const auto& t = tri[i];
        const Vec3 &a = P[t[0]], &b = P[t[1]], &c = P[t[2]];
        const double n2 = length_squared(cross(b - a, c - a));
        return n2 > 1e-24 || !flat_for_its_size(n2, a, b, c);
    };

    std::size_t near_at = 0;
    for (std::uint32_t i = 0; i < n; ++i) {
        const NearState state = own.near.state[i];
        if (state == NearState::Far) {
            for (std::uint32_t v : tri[i]) corner[v] |= FarCorner;
            if (keep_far && survives_weld(i)) fate[i] = Kept;
            continue;
        }
        if (state == NearState::Near) {
            const SoupTriangle& t = own.near_soup[near_at++];
            near_candidates(other.near_tree, other.near_soup, t, s.candidates);
            if (!s.candidates.empty()) {
                std::array<std::int8_t, 3> sides{-1, -1, -1};
                bool overlap = false;
                if (split_near(t, other.near_soup, s.candidates, op, is_first, s, curve, inside, out.fragments, &sides,
                               &overlap)) {
                    out.overlap = out.overlap || overlap;
                    for (int k = 0; k < 3; ++k)
                        if (sides[k] >= 0) corner[tri[i][k]] |= sides[k] ? CutInside : CutOutside;
                    continue;
                }
                // No candidate crosses it. On a parallel face of the other operand it takes that
                // face's class; otherwise it lies wholly on one side and joins the free triangles,
                // kept or dropped whole by the weld's rule as they are. A needle the earlier cuts
                // left across a thin wall (1 long, a few e-8 high) is a face of its closed operand
                // like any other: dropping it as a sliver of the planar cuts would open the result,
                // since its neighbours keep their exact vertices.
                Points whole = {t.corners[0], t.corners[1], t.corners[2]};
                if (const auto cls = coplanar_class(t, other.near_soup, s.candidates, piece_centre(whole))) {
                    out.overlap = out.overlap || *cls == PieceClass::CoplanarSame;
                    if (const auto rev = keep_piece(op, is_first, *cls)) emit_piece(out.fragments, t, whole, *rev);
                    continue;
                }
            }
        }
        fate[i] = Free;
    }

    // Free triangles touch no triangle of the other operand, and two that share a vertex lie on
    // the same side of it (the other operand is closed). Each group joined through shared
    // vertices takes one class: outside when a member shares a vertex with a far triangle; else
    // the side of a cut triangle's corner that a member shares; else that of its first member's
    // centroid. This is the side every member's centroid has.
    constexpr std::uint32_t none = ~0u;
    std::vector<std::uint32_t> parent(n), size(n), first_at(nv, none);
    auto find = [&](std::uint32_t i) {
        while (parent[i] != i) i = parent[i] = parent[parent[i]];
        return i;
    };
    for (std::uint32_t i = 0; i < n; ++i) {
        if (fate[i] != Free) continue;
        parent[i] = i;
        size[i] = 1;
        std::uint32_t r = i;
        for (std::uint32_t v : tri[i]) {
            if (first_at[v] == none) {
                first_at[v] = i;
                continue;
            }
            std::uint32_t r2 = find(first_at[v]);
            if (r2 == r) continue;
            if (size[r] < size[r2]) std::swap(r, r2);
            parent[r2] = r;
            size[r] += size[r2];
        }
    }
    // Per group root: the first member (its lowest index) and what its members' corners touch.
    std::vector<std::uint32_t>& first = size;  // no longer needed as sizes
    std::vector<std::uint8_t> touch(n, 0);
    for (std::uint32_t i = 0; i < n; ++i) {
        if (fate[i] != Free) continue;
        const std::uint32_t r = find(i);
        if (touch[r] == 0) first[r] = i;  // members come in order: the first one met is the lowest
        touch[r] |= 8 | corner[tri[i][0]] | corner[tri[i][1]] | corner[tri[i][2]];
    }
    const auto keep_inside = keep_piece(op, is_first, PieceClass::Inside);
    const auto keep_outside = keep_piece(op, is_first, PieceClass::Outside);
    for (std::uint32_t i = 0; i < n; ++i) {
        if (fate[i] != Free) continue;
        const std::uint32_t r = find(i);
        std::uint8_t& g = touch[r];
        if (!(g & 16)) {
            bool in;
            if (g & FarCorner) {
                in = false;
            } else if ((g & (CutInside | CutOutside)) == CutInside || (g & (CutInside | CutOutside)) == CutOutside) {
                in = (g & CutInside) != 0;
            } else {
                const auto& t = tri[first[r]];
                in = inside((P[t[0]] + P[t[1]] + P[t[2]]) / 3.0);
            }
            g = in ? 16 | 1 : 16;
        }
        out.overlap = out.overlap || (g & 1) != 0;
        fate[i] = ((g & 1) ? keep_inside : keep_outside) && survives_weld(i) ? Kept : Dropped;
    }
    out.near_surface = curve.near_surface();
    out.report = {curve.took_exact_sides(), s.cut_by_planes};
    out.touched.assign(nv, 0);
    for (const auto& t : own.tris.degenerate)
        for (std::uint32_t v : t) out.touched[v] = 1;
    out.kept.reserve(n);
    for (std::uint32_t i = 0; i < n; ++i) {
        if (fate[i] == Kept) {
            out.kept.push_back(i);
        } else {
            for (std::uint32_t v : tri[i]) out.touched[v] = 1;
        }
    }
}

} // namespace plexa
