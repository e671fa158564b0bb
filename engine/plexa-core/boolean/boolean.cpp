#include "plexa-core/boolean/boolean.hpp"

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>

#include "plexa-core/boolean/assembly.hpp"
#include "plexa-core/boolean/bvh.hpp"
#include "plexa-core/boolean/inside.hpp"
#include "plexa-core/boolean/pass_driver.hpp"
#include "plexa-core/boolean/self_intersection.hpp"
#include "plexa-core/boolean/snap.hpp"
#include "plexa-core/boolean/sort_keys.hpp"
#include "plexa-core/face_geometry.hpp"
#include "plexa-core/format.hpp"
#include "plexa-core/spatial/bounding_box.hpp"
#include "plexa-core/volume.hpp"

namespace plexa {

namespace {

constexpr std::string_view kRatioTemplate = "{}: {} (part/tool size ratio {:.1e} is beyond what the boolean "
                                            "tolerance resolves; rescale or split the operation)";
constexpr std::string_view kCutWord = "cut";
constexpr std::string_view kCutNothing = "removed no material although the cutter penetrates the part";
constexpr std::string_view kAddWord = "add";
constexpr std::string_view kAddNothing = "added nothing although the tool extends outside the part";
constexpr std::string_view kIntersectWord = "intersect";
constexpr std::string_view kToolTagPrefix = "bool:";
constexpr std::string_view kWholePart = "cut: removed the whole part although it extends outside the cutter "
                                        "(boolean failed; rescale or split the operation)";
constexpr std::string_view kIntersectNothing =
    "intersect: returned nothing although the operands overlap (size ratio {:.1e} is beyond what the boolean "
    "tolerance resolves; rescale or split the operation)";
// Our own texts for inputs that break the mesh invariants, for a result that stayed folded over
// itself through every retry or grew beyond its operands, and for internal faults.
constexpr std::string_view kFolded =
    "{}: result folds over itself (boolean failed; rescale or split the operation)";
// A retried result beyond what the operation can give (the perturbed tool went wrong).
constexpr std::string_view kTooLarge =
    "{}: result larger than {} (boolean failed; rescale or split the operation)";
// A result with a face off both operands' surfaces: the perturbation reached a retried result, or
// a repair spanned a gap in the first.
constexpr std::string_view kStrayFace =
    "{}: result has faces off both operands (boolean failed; rescale or split the operation)";
// Closed operands whose result stayed open through every retry.
constexpr std::string_view kOpenResult =
    "{}: result is not closed (boolean failed; rescale or split the operation)";
// A retried intersection of overlapping operands that kept nothing.
constexpr std::string_view kRetriedNothing =
    "intersect: returned nothing although the operands overlap (boolean failed; rescale or split the operation)";
constexpr std::string_view kBadOperand = "boolean operand has a face that names a missing vertex";
constexpr std::string_view kInternalFault = "boolean failed on an internal fault: ";

// Fills the placeholders ("{}", "{:.1e}", ...) of a template left to right.
std::string fill(std::string_view tmpl, std::initializer_list<std::string_view> args) {
    std::string out;
    auto arg = args.begin();
    for (std::size_t i = 0; i < tmpl.size(); ++i) {
        if (tmpl[i] == '{' && arg != args.end()) {
            const std::size_t close = tmpl.find('}', i);
            if (close != std::string_view::npos) {
                out += *arg++;
                i = close;
                continue;
            }
        }
        out += tmpl[i];
    }
    return out;
}

// The word that names the operation in the result checks' texts.
std::string_view op_word(BooleanOp op) {
    return op == BooleanOp::Union ? kAddWord : (op == BooleanOp::Difference ? kCutWord : kIntersectWord);
}

bool faces_name_existing_vertices(const Mesh& m) {
    for (const Face& f : m.faces)
        for (std::size_t v : f.vertex_indices)
            if (v >= m.positions.size()) return false;
    return true;
}

std::vector<Vec3> conditioned(const std::vector<Vec3>& positions, const Vec3& c, double s) {
    std::vector<Vec3> out(positions.size());
    for (std::size_t i = 0; i < positions.size(); ++i) out[i] = (positions[i] - c) / s;
    return out;
}

// The result checks: a boolean that changed nothing although the operands overlap, or removed
// everything although part of the part lies outside the cutter, is an error.
plexa::expected<Mesh, std::string> check_result(Mesh result, const Mesh& a, const Mesh& b, BooleanOp op) {
    if (a.faces.empty() || b.faces.empty()) return result;
    if (!result.faces.empty()) {
        if (op == BooleanOp::Intersection || result.positions.size() != a.positions.size() ||
            result.faces.size() > 2 * a.faces.size())
            return result;
        const double va = mesh_signed_volume(a), vr = mesh_signed_volume(result);
        if (!(std::abs(va - vr) <= 1e-12 * std::abs(va))) return result;
        const bool cut = op == BooleanOp::Difference;
        if (const auto ratio = find_overlap_witness(a, b, cut))
            return plexa::unexpected(
                fill(kRatioTemplate,
                     {cut ? kCutWord : kAddWord, cut ? kCutNothing : kAddNothing, format_exp(*ratio, 1)}));
        return result;
    }
    if (op == BooleanOp::Difference) {
        if (find_overlap_witness(b, a, false)) return plexa::unexpected(std::string(kWholePart));
    } else if (op == BooleanOp::Intersection) {
        if (const auto ratio = find_overlap_witness(a, b, true))
            return plexa::unexpected(fill(kIntersectNothing, {format_exp(*ratio, 1)}));
    }
    return result;
}

std::vector<Vec3> perturbed_tool(std::span<const Vec3> b, const std::array<double, 7>& row) {
    std::vector<Vec3> bi(b.begin(), b.end());
    const BoundingBox box = bounding_box(bi);
    const Vec3 cb = box.valid() ? box.centre() : Vec3{0.0, 0.0, 0.0};
    for (Vec3& p : bi) p = (p - cb) * row[3];
    if (row[4] != 0.0 || row[5] != 0.0 || row[6] != 0.0) rotate_points_euler(bi, row[4], row[5], row[6]);
    const Vec3 offset{row[0], row[1], row[2]};
    for (Vec3& p : bi) p = p + cb + offset;
    return bi;
}

// A retried difference or intersection thinner than the tool's tolerance did not really happen.
bool implausibly_thin(const Mesh& r, const std::vector<Vec3>& tool) {
    double area = 0.0;
    for (std::size_t f = 0; f < r.faces.size(); ++f) area += face_area(r, f);
    const double volume = mesh_signed_volume(r);
    const BoundingBox box = bounding_box(tool);
    const double threshold = box.valid() ? 5e-4 * box.largest_extent() + 1e-4 : 1e-4;
    return threshold > 2.0 * std::abs(volume) / std::fmax(area, 1e-300);
}

// An attempt's open edges, and for a closed result its fold edges (a folded surface is retried
// like an open one), measured unless the attempt already did.
struct Measured {
    Mesh mesh;
    std::size_t open = 0, defects = 0;
    bool overlap = true, repaired = false;
    double merged = 0.0;
};

Measured measured(BooleanAttempt r) {
    Measured m{std::move(r.mesh)};
    m.overlap = r.overlap;
    m.repaired = r.repaired;
    m.merged = r.merged;
    m.open = r.edge_defects ? *r.edge_defects : count_edge_defects(m.mesh.faces);
    m.defects = m.open != 0 ? m.open : (r.fold_edges ? *r.fold_edges : count_fold_edges(m.mesh));
    return m;
}

// Whether `q` lies on the surface of `tris`: within squared distance `max_d2` of one of the
// triangles near it (those within `slack` of q in `tree`).
bool on_surface_of(std::span<const SoupTriangle> tris, const TriangleBvh& tree, const Vec3& q, double slack,
                   double max_d2, std::vector<std::uint32_t>& near) {
    query_triangle_bvh(tree, q, q, slack, near);
    for (std::uint32_t t : near) {
        const auto& c = tris[t].corners;
        if (length_squared(closest_point_on_triangle(q, c[0], c[1], c[2]) - q) <= max_d2) return true;
    }
    return false;
}

// The faces of `m`, at the positions `p`, as soup triangles (collapsed ones left out).
void append_soup(const Mesh& m, std::span<const Vec3> p, std::vector<SoupTriangle>& tris) {
    for (std::size_t f = 0; f < m.faces.size(); ++f)
        for (const Triangle& t : triangulate_face(m, f))
            if (auto st = make_soup_triangle(p[t[0]], p[t[1]], p[t[2]])) tris.push_back(*st);
}

// Whether every vertex of the part lies inside the tool or on its surface (within the weld
// distance): then a difference that kept nothing is the exact answer (the part coincides with
// the tool or lies within it), and no perturbed retry is needed.
bool part_within_tool(const Mesh& a, std::span<const Vec3> pa, const Mesh& b, std::span<const Vec3> pb) {
    std::vector<SoupTriangle> tris;
    tris.reserve(b.faces.size() * 2);
    append_soup(b, pb, tris);
    if (tris.empty()) return false;
    const TriangleBvh tree = build_triangle_bvh(tris);
    InsideTester tester(tris, tree);
    std::vector<std::uint8_t> used(pa.size(), 0);
    for (const Face& f : a.faces)
        for (std::size_t v : f.vertex_indices) used[v] = 1;
    constexpr double on_surface = 1e-6;
    std::vector<std::uint32_t> near;
    for (std::size_t v = 0; v < pa.size(); ++v) {
        if (!used[v]) continue;
        const Vec3& p = pa[v];
        if (!all_finite(p)) return false;
        // On the surface first: the inside test of a point on it needs the winding number.
        if (!on_surface_of(tris, tree, p, on_surface, on_surface * on_surface, near) && !tester.inside(p))
            return false;
    }
    return true;
}

// Whether every face of a result lies on a face of the operands (`pa`, and the tool as the
// attempts started from it, `pb`): each triangle's corners and centroid within the weld distance
// of one of them. Faces of a perturbed tool lie off both, and so do faces a repair spanned across
// a gap wider than that.
bool faces_on_operands(const Mesh& r, const Mesh& a, std::span<const Vec3> pa, const Mesh& b,
                       std::span<const Vec3> pb) {
    std::vector<SoupTriangle> tris;
    tris.reserve(2 * (a.faces.size() + b.faces.size()));
    append_soup(a, pa, tris);
    append_soup(b, pb, tris);
    if (tris.empty()) return false;
    const TriangleBvh tree = build_triangle_bvh(tris);
    std::vector<std::uint32_t> near;
    const double reach = SNAP_DISTANCE, reach2 = reach * reach;
    for (std::size_t f = 0; f < r.faces.size(); ++f)
        for (const Triangle& t : triangulate_face(r, f)) {
            const Vec3& p0 = r.positions[t[0]];
            const Vec3& p1 = r.positions[t[1]];
            const Vec3& p2 = r.positions[t[2]];
            for (const Vec3& q : {p0, p1, p2, (p0 + p1 + p2) / 3.0})
                if (!on_surface_of(tris, tree, q, reach, reach2, near)) return false;
        }
    return true;
}

// Whether a repaired result passes through itself. The repair moves vertices by up to 2e-4 to
// close a gap, and a face it bent can cross a neighbour by far less than the part checks'
// tolerance, which is meant for operands that touch, not for what a repair did: here a crossing
// is 1e-9 of the size deep (the depth of the test tables' own check), far above the rounding of
// the pieces' exact corners. At the part checks' own depth, faces within it of each other's
// plane, turned the same way and overlapping, lie on each other: the repair of a sphere against
// a copy moved by a few e-6 stacked two such sheets, which no smaller depth counts as in one
// plane, and the part checks refuse.
constexpr double REPAIRED_CROSSING_DEPTH = 1e-9;

bool repair_crosses(const Mesh& r) {
    for (double depth : {REPAIRED_CROSSING_DEPTH, CROSSING_DEPTH})
        if (find_self_intersection(r, SweepFrame{}, SWEEP_CHECK_BUDGET, depth) == CheckOutcome::Found) return true;
    return false;
}

// The farthest a repair of the first attempt may join a vertex to another: geometry closer than
// twice the weld distance is below what the boolean resolves, and a gap that narrow may close
// (walls a few e-7 thick merged along their length); a vertex moved farther is the repair's.
constexpr double REPAIR_MERGE_REACH = 2 * SNAP_DISTANCE;

struct Attempts {
    Mesh result;
    std::optional<std::size_t> edge_defects; // of result, when known
    bool folded = false;                     // the best result is closed but folds over itself
    bool stray = false;                      // the first attempt's repair left faces off the operands
    std::size_t runs = 0;                    // pass-driver runs, the first attempt included
};

// The first attempt and, when its result is open, folded or wrongly empty, the perturbed retries.
Attempts attempts_from(const Mesh& a, std::span<const Vec3> pa, const Mesh& b, std::span<const Vec3> pb,
                       BooleanOp op, std::optional<std::string_view> tag, std::int32_t source_id,
                       const BooleanOptions& options) {
    auto attempt = [&](std::span<const Vec3> tool) {
        return measured(run_boolean_attempt(a, pa, b, tool, op, tag, source_id, options.parallel_threshold,
                                            options.part_closed, options.compact));
    };
    Measured best = attempt(pb);
    std::size_t runs = 1;
    // A repair may close an open first attempt with faces across a gap between pieces that
    // should have met, with faces it bent through their neighbours, or by joining a vertex to
    // another farther than the boolean resolves (a part's corner pulled 2.6e-6 onto the copy's
    // face beside it tilts the part's face out of its plane, though every point of it stays within
    // the weld distance of one operand face or another): such a result is not the operands'
    // boolean, and the retries take over.
    bool stray = false;
    if (best.defects == 0 && best.repaired && !best.mesh.faces.empty() &&
        (best.merged > REPAIR_MERGE_REACH || !faces_on_operands(best.mesh, a, pa, b, pb) ||
         repair_crosses(best.mesh))) {
        stray = true;
        best.open = best.defects = std::numeric_limits<std::size_t>::max();
    }
    if (!options.force_retries) {
        if (best.defects == 0) return {std::move(best.mesh), best.open, false, false, runs};
        if (op == BooleanOp::Difference && best.mesh.faces.empty() && part_within_tool(a, pa, b, pb))
            return {Mesh{}, 1, false, false, runs};
        // An intersection that kept nothing because nothing of either operand was found inside the
        // other (they lie apart, or touch from outside) is the answer.
        if (op == BooleanOp::Intersection && best.mesh.faces.empty() && !best.overlap)
            return {Mesh{}, 1, false, false, runs};
    }
    for (const auto& row : RETRY_PERTURBATIONS) {
        const std::vector<Vec3> bi = perturbed_tool(pb, row);
        Measured ri = attempt(bi);
        ++runs;
        if (ri.defects == 0) {
            // A thin retried result cannot tell the operands' slivers from the perturbation's.
            if (op != BooleanOp::Union && implausibly_thin(ri.mesh, bi)) return {Mesh{}, 1, false, false, runs};
            return {std::move(ri.mesh), ri.open, false, false, runs};
        }
        if (ri.defects < best.defects) {
            best = std::move(ri);
            stray = false;
        }
    }
    if (stray) return {Mesh{}, std::nullopt, false, true, runs};
    const bool folded = !best.mesh.faces.empty() && best.open == 0 && best.defects != 0;
    return {std::move(best.mesh), best.open, folded, false, runs};
}

// A closed retried result larger than the operation can give: a difference larger than the
// part, an intersection larger than an operand, a union larger than both together (beyond 1e-9
// of the bound). The perturbed tool grew it, so it is an error, never a part. `unit` is the
// conditioned length unit the result is measured in.
std::optional<std::string> retried_too_large(const Attempts& r, const Mesh& a, const Mesh& b, BooleanOp op,
                                             double unit) {
    if (r.runs < 2 || r.result.faces.empty() || r.edge_defects != std::size_t{0}) return std::nullopt;
    const double cube = unit * unit * unit;
    const double va = mesh_signed_volume(a) / cube, vb = mesh_signed_volume(b) / cube;
    // Bounds from operands that are not outward solids say nothing.
    if (!(std::isfinite(va) && va > 0 && std::isfinite(vb) && vb > 0)) return std::nullopt;
    const bool add = op == BooleanOp::Union, cut = op == BooleanOp::Difference;
    const double bound = add ? va + vb : (cut ? va : std::fmin(va, vb));
    if (!(mesh_signed_volume(r.result) > bound * (1.0 + 1e-9))) return std::nullopt;
    return fill(kTooLarge, {op_word(op), add ? "both operands together" : (cut ? "the part" : "an operand")});
}

// What the retries may not return: a result with faces off both operands, an open result of
// closed operands (those whose faces pair up). An empty one is judged after the result checks.
std::optional<std::string> retried_unsound(const Attempts& r, const Mesh& a, std::span<const Vec3> pa,
                                           const Mesh& b, std::span<const Vec3> pb, BooleanOp op) {
    if (r.runs < 2 || r.result.faces.empty()) return std::nullopt;
    if (r.edge_defects != std::size_t{0}) {
        if (count_edge_defects(a.faces) == 0 && count_edge_defects(b.faces) == 0)
            return fill(kOpenResult, {op_word(op)});
        return std::nullopt;
    }
    if (!faces_on_operands(r.result, a, pa, b, pb)) return fill(kStrayFace, {op_word(op)});
    return std::nullopt;
}

// The shortcut results, whose defects nobody measured.
plexa::expected<MeasuredBoolean, std::string> unmeasured(plexa::expected<Mesh, std::string> r) {
    if (!r) return plexa::unexpected(std::move(r.error()));
    return MeasuredBoolean{std::move(*r), std::nullopt};
}

plexa::expected<MeasuredBoolean, std::string> boolean_unchecked(const Mesh& a, const Mesh& b, BooleanOp op,
                                                                std::optional<std::string_view> tool_tag,
                                                                std::int32_t source_id,
                                                                const BooleanOptions& options) {
    const BoundingBox ba = bounding_box(a.positions), bb = bounding_box(b.positions);
    if (!ba.valid() || !bb.valid()) {
        switch (op) {
        case BooleanOp::Union:
            return unmeasured(check_result(clone_mesh(ba.valid() ? a : b), a, b, op));
        case BooleanOp::Difference:
            return unmeasured(check_result(clone_mesh(a), a, b, op));
        case BooleanOp::Intersection:
            return unmeasured(check_result(Mesh{}, a, b, op));
        }
    }
    BoundingBox u = ba;
    u.include(bb.min);
    u.include(bb.max);
    const Vec3 c = u.centre();
    const double L = std::fmax(u.largest_extent(), 1e-9);
    const double slack = 1e-5 * L;
    bool overlap = true;
    for (int k = 0; k < 3; ++k)
        if (!(ba.min[k] <= bb.max[k] + slack && ba.max[k] >= bb.min[k] - slack)) overlap = false;
    if (!overlap) {
        switch (op) {
        case BooleanOp::Union: {
            Mesh r = clone_mesh(a);
            append_mesh(r, b);
            return unmeasured(check_result(std::move(r), a, b, op));
        }
        case BooleanOp::Difference:
            return unmeasured(check_result(clone_mesh(a), a, b, op));
        case BooleanOp::Intersection:
            return unmeasured(check_result(Mesh{}, a, b, op));
        }
    }

    const double tiny = 1e-12 * L;
    double m = L;
    const Vec3 ea = ba.extent(), eb = bb.extent();
    for (double e : {ea[0], ea[1], ea[2], eb[0], eb[1], eb[2]})
        if (e > tiny && e < m) m = e;
    const double t = 32.0 * m;
    BooleanConditioning cond;
    cond.scale = t < L ? std::fmax(t, L / 1e6) : L;
    cond.centre = c;
    cond.active = cond.scale < 0.25 || cond.scale > 8 || length(c) > 1000 || t < L;

    std::string full_tag;
    std::optional<std::string_view> tag;
    if (tool_tag) {
        full_tag = kToolTagPrefix;
        full_tag += *tool_tag;
        tag = full_tag;
    }

    Attempts attempts;
    {
        std::vector<Vec3> ca, cb, snapped;
        if (cond.active) {
            ca = conditioned(a.positions, cond.centre, cond.scale);
            cb = conditioned(b.positions, cond.centre, cond.scale);
        }
        const std::span<const Vec3> pa = cond.active ? std::span<const Vec3>(ca) : std::span<const Vec3>(a.positions);
        std::span<const Vec3> pb = cond.active ? std::span<const Vec3>(cb) : std::span<const Vec3>(b.positions);
        // Tool vertices that coincide with part vertices up to the weld distance take their exact
        // positions, so that nearly coincident faces meet as coincident ones. The retries start
        // from that tool, and their results are judged against it.
        if (snap_to_part(pa, pb, b.faces, SNAP_DISTANCE, snapped)) pb = snapped;
        attempts = attempts_from(a, pa, b, pb, op, tag, source_id, options);
        // A folded surface passes every edge count, so a reader would take it for a solid: it
        // never leaves the boolean.
        if (attempts.folded) return plexa::unexpected(fill(kFolded, {op_word(op)}));
        if (attempts.stray) return plexa::unexpected(fill(kStrayFace, {op_word(op)}));
        // Measured before the map back, in the coordinates the attempts worked in.
        if (auto too_large = retried_too_large(attempts, a, b, op, cond.active ? cond.scale : 1.0))
            return plexa::unexpected(std::move(*too_large));
        if (auto unsound = retried_unsound(attempts, a, pa, b, pb, op)) return plexa::unexpected(std::move(*unsound));
    }
    if (cond.active)
        for (Vec3& p : attempts.result.positions) p = p * cond.scale + cond.centre;
    auto checked = check_result(std::move(attempts.result), a, b, op);
    if (!checked) return plexa::unexpected(std::move(checked.error()));
    // The first attempt found material the operation keeps but could not close it, and the
    // perturbed tool left nothing: that nothing is the perturbation's, not the operands'.
    if (attempts.runs >= 2 && checked->faces.empty()) {
        if (op == BooleanOp::Difference) return plexa::unexpected(std::string(kWholePart));
        if (op == BooleanOp::Intersection) return plexa::unexpected(std::string(kRetriedNothing));
    }
    return MeasuredBoolean{std::move(*checked), attempts.edge_defects, attempts.runs};
}

} // namespace

const std::array<std::array<double, 7>, 4> RETRY_PERTURBATIONS = {{
    {1.37e-5, -2.11e-5, 1.73e-5, 1.000019, 0, 0, 0},
    {-2.91e-5, 1.63e-5, -1.49e-5, 0.999977, 0, 0, 0},
    {3.13e-5, 2.71e-5, -2.29e-5, 1.000037, 0.013, -0.017, 0.011},
    {-4.19e-5, -3.53e-5, 2.81e-5, 0.999959, -0.019, 0.014, -0.016},
}};

plexa::expected<Mesh, std::string> boolean_mesh(const Mesh& a, const Mesh& b, BooleanOp op,
                                                std::optional<std::string_view> tool_tag,
                                                std::int32_t source_id, const BooleanOptions& options) {
    auto r = boolean_mesh_measured(a, b, op, tool_tag, source_id, options);
    if (!r) return plexa::unexpected(std::move(r.error()));
    return std::move(r->mesh);
}

plexa::expected<MeasuredBoolean, std::string>
boolean_mesh_measured(const Mesh& a, const Mesh& b, BooleanOp op, std::optional<std::string_view> tool_tag,
                      std::int32_t source_id, const BooleanOptions& options) {
    if (!faces_name_existing_vertices(a) || !faces_name_existing_vertices(b))
        return plexa::unexpected(std::string(kBadOperand));
    // A broken internal invariant ends the operation with an error, never undefined behaviour.
    try {
        return boolean_unchecked(a, b, op, tool_tag, source_id, options);
    } catch (const std::exception& e) {
        return plexa::unexpected(std::string(kInternalFault) + e.what());
    }
}

std::size_t count_edge_defects(const std::vector<Face>& faces) {
    if (faces.empty()) return 1;
    // Below 2^31 vertices a record packs into one key, {min, max} above the direction bit, and a
    // radix sort groups them: an edge is paired when its group holds one record of each direction.
    std::vector<std::uint64_t> keys;
    keys.reserve(faces.size() * 3);
    std::uint64_t all = 0;
    for (const Face& f : faces) {
        const auto& vi = f.vertex_indices;
        for (std::size_t j = 0; j < vi.size(); ++j) {
            const std::uint64_t p = vi[j], q = vi[(j + 1) % vi.size()];
            all |= p;
            if (p == q) continue;
            keys.push_back((std::min(p, q) << 33) | (std::max(p, q) << 1) | (p < q ? 1u : 0u));
        }
    }
    if (all < (std::uint64_t{1} << 31)) {
        radix_sort_keys(keys);
        std::size_t defects = 0;
        for (std::size_t i = 0; i < keys.size();) {
            std::size_t j = i + 1;
            while (j < keys.size() && (keys[j] >> 1) == (keys[i] >> 1)) ++j;
            if (j - i != 2 || (keys[i] & 1) == (keys[i + 1] & 1)) ++defects;
            i = j;
        }
        return defects;
    }
    std::vector<std::pair<std::uint64_t, int>> records;
    records.reserve(faces.size() * 3);
    for (const Face& f : faces) {
        const auto& vi = f.vertex_indices;
        for (std::size_t j = 0; j < vi.size(); ++j) {
            const std::size_t p = vi[j], q = vi[(j + 1) % vi.size()];
            if (p == q) continue;
            const std::uint64_t lo = std::min(p, q), hi = std::max(p, q);
            records.emplace_back((lo << 32) | hi, p < q ? 1 : -1);
        }
    }
    std::sort(records.begin(), records.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
    std::size_t defects = 0;
    for (std::size_t i = 0; i < records.size();) {
        std::size_t j = i;
        int sum = 0;
        while (j < records.size() && records[j].first == records[i].first) sum += records[j++].second;
        if (j - i != 2 || sum != 0) ++defects;
        i = j;
    }
    return defects;
}

std::size_t count_fold_edges(const Mesh& mesh) {
    // Each vertex's outgoing corner edges in one array (a counting sort by vertex): an edge p→q
    // finds its twin q→p among the few edges leaving q, in linear time overall.
    const auto& P = mesh.positions;
    std::vector<std::uint32_t> start(P.size() + 1, 0);
    for (const Face& f : mesh.faces)
        if (f.vertex_indices.size() == 3)
            for (std::size_t v : f.vertex_indices) ++start[v + 1];
    for (std::size_t v = 0; v < P.size(); ++v) start[v + 1] += start[v];
    struct Out {
        std::uint32_t to, face;
    };
    std::vector<Out> out(start.back());
    std::vector<std::uint32_t> fill(start.begin(), start.end() - 1);
    for (std::size_t f = 0; f < mesh.faces.size(); ++f) {
        const auto& vi = mesh.faces[f].vertex_indices;
        if (vi.size() != 3) continue;
        for (int k = 0; k < 3; ++k)
            out[fill[vi[k]]++] = {static_cast<std::uint32_t>(vi[(k + 1) % 3]), static_cast<std::uint32_t>(f)};
    }
    auto normal = [&](std::size_t f) {
        const auto& vi = mesh.faces[f].vertex_indices;
        return cross(P[vi[1]] - P[vi[0]], P[vi[2]] - P[vi[0]]);
    };
    std::size_t folds = 0;
    for (std::size_t p = 0; p < P.size(); ++p)
        for (std::uint32_t e = start[p]; e < start[p + 1]; ++e) {
            const std::uint32_t q = out[e].to;
            if (q <= p) continue;
            for (std::uint32_t g = start[q]; g < start[q + 1]; ++g) {
                if (out[g].to != p) continue;
                if (faces_fold(normal(out[e].face), normal(out[g].face))) ++folds;
                break;
            }
        }
    return folds;
}

Vec3 closest_point_on_triangle(const Vec3& p, const Vec3& a, const Vec3& b, const Vec3& c) {
    const Vec3 ab = b - a, ac = c - a;
    const Vec3 ap = p - a;
    const double d1 = dot(ab, ap), d2 = dot(ac, ap);
    if (d1 <= 0 && d2 <= 0) return a;
    const Vec3 bp = p - b;
    const double d3 = dot(ab, bp), d4 = dot(ac, bp);
    if (d3 >= 0 && d4 <= d3) return b;
    const double vc = d1 * d4 - d3 * d2;
    if (vc <= 0 && d1 >= 0 && d3 <= 0) return a + ab * (d1 / (d1 - d3));
    const Vec3 cp = p - c;
    const double d5 = dot(ab, cp), d6 = dot(ac, cp);
    if (d6 >= 0 && d5 <= d6) return c;
    const double vb = d5 * d2 - d1 * d6;
    if (vb <= 0 && d2 >= 0 && d6 <= 0) return a + ac * (d2 / (d2 - d6));
    const double va = d3 * d6 - d5 * d4;
    if (va <= 0 && (d4 - d3) >= 0 && (d5 - d6) >= 0)
        return b + (c - b) * ((d4 - d3) / ((d4 - d3) + (d5 - d6)));
    const double w = 1.0 / (va + vb + vc);
    return a + ab * (vb * w) + ac * (vc * w);
}

std::optional<double> find_overlap_witness(const Mesh& x, const Mesh& y, bool want_inside) {
    const BoundingBox bx = bounding_box(x.positions), by = bounding_box(y.positions);
    if (!bx.valid() || !by.valid()) return std::nullopt;
    if (mesh_signed_volume(y) == 0.0 || mesh_signed_volume(x) == 0.0) return std::nullopt;
    const double ly = by.largest_extent();
    if (!(std::isfinite(ly) && ly > 0)) return std::nullopt;
    double my = ly;
    const Vec3 ey = by.extent();
    for (double e : {ey[0], ey[1], ey[2]})
        if (e > 1e-12 * ly && e < my) my = e;
    const Vec3 cy = by.centre();
    auto norm = [&](const Vec3& p) { return (p - cy) / my; };

    std::vector<SoupTriangle> tris;
    tris.reserve(x.faces.size() * 2);
    for (std::size_t f = 0; f < x.faces.size(); ++f)
        for (const Triangle& t : triangulate_face(x, f))
            if (auto st = make_soup_triangle(norm(x.positions[t[0]]), norm(x.positions[t[1]]),
                                             norm(x.positions[t[2]])))
                tris.push_back(*st);
    const TriangleBvh tree = build_triangle_bvh(tris);

    std::vector<Vec3> samples;
    const std::size_t k = std::max<std::size_t>(y.positions.size() / 48, 1);
    for (std::size_t i = 0; i < y.positions.size(); i += k) samples.push_back(y.positions[i]);
    const std::size_t j = std::max<std::size_t>(y.faces.size() / 48, 1);
    // A face is sampled on its surface: the mean of a triangle's corners, of a larger face the
    // centroid of its first triangle (the mean of a face that is not flat lies off it).
    for (std::size_t f = 0; f < y.faces.size(); f += j) {
        const auto& vi = y.faces[f].vertex_indices;
        Vec3 mean{0.0, 0.0, 0.0};
        if (vi.size() > 3) {
            if (const TriangleList tris = triangulate_face(y, f); !tris.empty()) {
                for (std::size_t v : tris.front()) mean += y.positions[v];
                samples.push_back(mean / 3.0);
                continue;
            }
        }
        for (std::size_t v : vi) mean += y.positions[v];
        if (!vi.empty()) mean = mean / static_cast<double>(vi.size());
        samples.push_back(mean);
    }

    std::vector<std::uint32_t> near;
    const double lx = bx.largest_extent();
    for (const Vec3& s : samples) {
        if (!std::isfinite(s[0]) || !std::isfinite(s[1]) || !std::isfinite(s[2])) continue;
        const Vec3 q = norm(s);
        if (point_inside_solid(tris, tree, q) != want_inside) continue;
        if (!on_surface_of(tris, tree, q, 0.001, 1e-6, near)) return lx / my;
    }
    return std::nullopt;
}

} // namespace plexa
