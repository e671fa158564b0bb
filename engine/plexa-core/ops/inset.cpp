/*
 * Each selected face is replaced by a ring of quads and a smaller polygon, while the other faces
 * are copied unchanged, so the input mesh is only read. inset_faces checks the arguments, walks
 * the faces in index order and hands each selected one to inset_one, which appends to the shared
 * output mesh. Old positions are copied first and keep their indices, so copied faces and rims can
 * go on using the input's vertex numbers. The first face that fails ends the whole operation with
 * its message.
 */
#include "plexa-core/ops/inset.hpp"

#include <cmath>
#include <limits>
#include <vector>

#include "plexa-core/face_geometry.hpp"
#include "plexa-core/format.hpp"
#include "plexa-core/message.hpp"
#include "plexa-core/ops/chamfer.hpp"
#include "plexa-core/ops/compact_glue.hpp"
#include "plexa-core/volume.hpp"
#include "plexa-core/weld.hpp"

namespace plexa {

namespace {

constexpr std::string_view kNoFaces = "inset: face selector matched 0 faces";
constexpr std::string_view kAmount = "inset: amount must be a finite distance > 0 (got {})";
constexpr std::string_view kDepth = "inset: depth must be finite (got {})";
constexpr std::string_view kDegenerate = "inset: face {} is degenerate (zero-length edge or zero area)";
constexpr std::string_view kFolds = "inset: face {} has a corner that folds back on itself; it cannot be offset";
constexpr std::string_view kTooWide =
    "inset: amount {} does not fit face {} (a uniform border on it must be narrower than {:.6})";
constexpr std::string_view kRimTag = "rim";
constexpr std::string_view kInnerTag = "inner";

// Appends the rim quads and the inset face of face f to `out`.
plexa::expected<void, std::string> inset_one(const Mesh& mesh, std::size_t f, double amount, double depth,
                                             std::int32_t source_id, Mesh& out) {
    const Face& face = mesh.faces[f];
    const VertexIndices& c = face.vertex_indices;
    const std::size_t k = c.size();
    // The test two lines on takes a normal with squared length below 0.5 as no normal at all.
    const Vec3 n = face_normal(mesh, f);
    const std::string index = std::to_string(f);
    if (k < 3 || length_squared(n) < 0.5) return plexa::unexpected(fill_message(kDegenerate, {index}));

    std::vector<Vec3> d(k), w(k);
    std::vector<double> len(k);
    for (std::size_t i = 0; i < k; ++i) {
        const Vec3 e = mesh.positions[c[(i + 1) % k]] - mesh.positions[c[i]];
        // The part of the side along n is removed, so a face that is not quite flat is measured in
        // the plane of its normal. A side that runs along n comes out with length zero and is
        // refused as degenerate.
        const Vec3 in_plane = e - n * dot(e, n);
        len[i] = length(in_plane);
        if (!std::isfinite(len[i]) || len[i] < 1e-12) return plexa::unexpected(fill_message(kDegenerate, {index}));
        d[i] = in_plane / len[i];
    }
    for (std::size_t i = 0; i < k; ++i) {
        // For a face wound counter-clockwise about n, the cross product of n with a side's
        // direction points into the face.
        const Vec3 m_prev = cross(n, d[(i + k - 1) % k]);
        const Vec3 m_cur = cross(n, d[i]);
        const double cosine = dot(m_prev, m_cur);
        // The divisor below nears zero when the two side normals are almost opposite, and the
        // mitre would grow without bound.
        if (1 + cosine < 1e-6) return plexa::unexpected(fill_message(kFolds, {index}));
        // At a square corner the normals are perpendicular, the cosine is 0 and w is their plain
        // sum, of length about 1.414. Moving the corner by w * amount shifts both sides by exactly
        // amount.
        w[i] = (m_prev + m_cur) / (1 + cosine);  // projects to 1 on both edge normals
    }
    double limit = std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i < k; ++i) {
        // This is how much side i changes in length per unit of amount. In a unit square w is
        // (1,1) and (-1,1) at the ends of the bottom side, which gives -2, so the side vanishes at
        // 1 / 2 = 0.5. Sides that grow or keep their length set no limit.
        const double shrink = dot(w[(i + 1) % k] - w[i], d[i]);
        if (shrink < -1e-12) limit = std::fmin(limit, len[i] / -shrink);
    }
    // The factor also refuses an amount a hair under the limit, which would leave a side of almost
    // no length.
    if (amount >= limit * 0.999999999)
        return plexa::unexpected(fill_message(kTooWide, {format_plain(amount), index, format_fixed(limit, 6)}));

    // New corner i has index first + i and belongs to old corner c[i]; the rims and the inner face
    // below both rely on this pairing.
    const std::size_t first = out.positions.size();
    for (std::size_t i = 0; i < k; ++i) out.positions.push_back(mesh.positions[c[i]] + w[i] * amount + n * depth);
    for (std::size_t i = 0; i < k; ++i) {
        const std::size_t j = (i + 1) % k;
        // The quad runs along the old side in the face's own direction, so it fits the neighbour
        // across that side just as the old face did.
        const std::size_t q = push_face_with_id(out, {c[i], c[j], first + j, first + i}, source_id,
                                                out.next_face_id++, {std::string(kRimTag)});
        out.faces[q].material_index = face.material_index;
    }
    VertexIndices inner;
    for (std::size_t i = 0; i < k; ++i) inner.push_back(first + i);
    std::vector<std::string> tags(face.tags.begin(), face.tags.end());
    tags.emplace_back(kInnerTag);
    // The inner face inherits the old face's id and tags, while each rim quad draws an id from the
    // output's counter.
    const std::size_t q = push_face_with_id(out, std::move(inner), source_id, face.face_id, std::move(tags));
    out.faces[q].material_index = face.material_index;
    return {};
}

} // namespace

plexa::expected<Mesh, std::string> inset_faces(const Mesh& mesh, const FaceSelector& selector, double amount,
                                               double depth, std::int32_t source_id) {
    const std::vector<std::size_t> selected = select_faces(selector, mesh);
    if (selected.empty()) return plexa::unexpected(std::string(kNoFaces));
    if (!(std::isfinite(amount) && amount > 0)) return plexa::unexpected(fill_message(kAmount, {format_plain(amount)}));
    if (!std::isfinite(depth)) return plexa::unexpected(fill_message(kDepth, {format_plain(depth)}));

    Mesh out;
    out.positions = mesh.positions;
    out.materials = clone_materials(mesh.materials);
    out.smooth_angle = mesh.smooth_angle;
    out.smooth_weighted = mesh.smooth_weighted;
    std::size_t next = 0;
    for (std::size_t f = 0; f < mesh.faces.size(); ++f) {
        // The single cursor needs the selected indices ascending and without repeats; an index out
        // of order would hold it back and leave the later ones uninset.
        if (next < selected.size() && selected[next] == f) {
            ++next;
            auto done = inset_one(mesh, f, amount, depth, source_id, out);
            if (!done) return plexa::unexpected(std::move(done.error()));
        } else {
            out.faces.push_back(mesh.faces[f]);
        }
    }
    remove_unused_vertices(out);
    orient_outward(out);
    return out;
}

plexa::expected<MeshStats, SceneError> compact_inset(Scene& scene, std::string_view name,
                                                     const FaceSelector& selector, double amount, double depth) {
    return compact_apply(scene, name, [&](const Mesh& mesh, std::int32_t source_id) {
        return inset_faces(mesh, selector, amount, depth, source_id);
    });
}

} // namespace plexa
