#include "plexa-core/import/glb_reader.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <string_view>
#include <vector>

#include "plexa-core/import/import_mesh.hpp"
#include "plexa-core/import/import_texts.hpp"
#include "plexa-core/import/json_document.hpp"
#include "plexa-core/message.hpp"

namespace plexa {
namespace {

using Error = plexa::unexpected<std::string>;
using Mat4 = std::array<std::array<double, 4>, 4>;  // by rows; points are column vectors

constexpr std::uint32_t kMagic = 0x46546C67;      // "glTF"
constexpr std::uint32_t kChunkJson = 0x4E4F534A;  // "JSON"
constexpr std::uint32_t kChunkBin = 0x004E4942;   // "BIN\0"
constexpr std::size_t kMaxDepth = 64;
constexpr std::size_t kMaxVisits = 16384;
constexpr std::size_t kMaxInstances = 4096;
constexpr std::uint64_t kMaxPositions = 600000;
constexpr std::uint64_t kMaxIndices = 600003;
constexpr std::size_t kMaxMaterials = 65536;  // material_index is 16 bits

std::string fail_text(std::string_view text) { return std::string(text); }
std::string fail_text(std::string_view tmpl, std::uint64_t value) { return fill_message(tmpl, {std::to_string(value)}); }

std::uint32_t le32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

Mat4 identity() {
    Mat4 m{};
    for (int k = 0; k < 4; ++k) m[k][k] = 1.0;
    return m;
}

Mat4 multiply(const Mat4& a, const Mat4& b) {
    Mat4 r{};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            double s = 0.0;
            for (int k = 0; k < 4; ++k) s += a[i][k] * b[k][j];
            r[i][j] = s;
        }
    return r;
}

double det3(const Mat4& m) {
    return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
           m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
}

// Elements of an array member of exactly `n` entries as numbers, `fallback` where one is not
// a number; nothing when the member has another length or is no array.
bool fixed_numbers(JsonRef v, std::size_t n, const double* fallback, double* out) {
    if (!v.is_array() || v.size() != n) return false;
    for (std::size_t k = 0; k < n; ++k) out[k] = v[k].number().value_or(fallback[k]);
    return true;
}

Mat4 local_matrix(JsonRef node) {
    Mat4 m = identity();
    if (!node.is_object()) return m;
    const JsonRef matrix = node["matrix"];
    if (matrix.is_array() && matrix.size() == 16) {
        for (int c = 0; c < 4; ++c)
            for (int r = 0; r < 4; ++r)
                if (auto x = matrix[std::size_t(4 * c + r)].number()) m[r][c] = *x;
        return m;
    }
    static constexpr double zero3[3] = {0, 0, 0}, one3[3] = {1, 1, 1}, unit_q[4] = {0, 0, 0, 1};
    double t[3] = {0, 0, 0}, s[3] = {1, 1, 1}, q[4] = {0, 0, 0, 1};
    fixed_numbers(node["translation"], 3, zero3, t);
    fixed_numbers(node["scale"], 3, one3, s);
    fixed_numbers(node["rotation"], 4, unit_q, q);
    const double len = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    if (len > 1e-12) {
        for (double& c : q) c /= len;
    } else {
        q[0] = q[1] = q[2] = 0.0;
        q[3] = 1.0;
    }
    const double x = q[0], y = q[1], z = q[2], w = q[3];
    m[0] = {(1 - 2 * (y * y + z * z)) * s[0], 2 * (x * y - w * z) * s[1], 2 * (x * z + w * y) * s[2], t[0]};
    m[1] = {2 * (x * y + w * z) * s[0], (1 - 2 * (x * x + z * z)) * s[1], 2 * (y * z - w * x) * s[2], t[1]};
    m[2] = {2 * (x * z - w * y) * s[0], 2 * (y * z + w * x) * s[1], (1 - 2 * (x * x + y * y)) * s[2], t[2]};
    m[3] = {0, 0, 0, 1};
    return m;
}

struct Instance {
    std::uint64_t mesh;
    Mat4 world;
};

// The node tree flattened depth first, the first root first and, below a node, its last listed
// child first; a node reached twice is visited twice.
class NodeWalk {
public:
    NodeWalk(JsonRef nodes, std::vector<Instance>& out) : nodes_(nodes), out_(out) {
        // Each node's children that name a node; the others would be dropped uncounted anyway.
        const std::size_t n = nodes.size();
        child_begin_.assign(n + 1, 0);
        for (std::size_t i = 0; i < n; ++i) {
            child_begin_[i] = children_.size();
            const JsonRef ch = nodes[i]["children"];
            for (std::size_t k = 0; k < ch.size(); ++k)
                if (auto c = ch[k].index_value(); c && *c < n) children_.push_back(std::uint32_t(*c));
        }
        child_begin_[n] = children_.size();
    }

    std::vector<std::size_t> derived_roots() const {
        std::vector<bool> is_child(nodes_.size(), false);
        for (std::uint32_t c : children_) is_child[c] = true;
        std::vector<std::size_t> roots;
        for (std::size_t i = nodes_.size(); i-- > 0;)
            if (!is_child[i]) roots.push_back(i);
        return roots;
    }

    plexa::expected<void, std::string> walk(std::size_t root) {
        if (auto r = visit(root, identity(), 0); !r) return r;
        while (!stack_.empty()) {
            Frame& top = stack_.back();
            if (top.next == top.first || top.depth + 1 > kMaxDepth) {
                stack_.pop_back();
                continue;
            }
            const std::size_t child = children_[--top.next];
            const Mat4 world = top.world;
            const std::size_t depth = top.depth + 1;
            if (auto r = visit(child, world, depth); !r) return r;
        }
        return {};
    }

private:
    struct Frame {
        Mat4 world;
        std::size_t depth, first, next;  // children still to visit: [first, next), last first
    };

    plexa::expected<void, std::string> visit(std::size_t node, const Mat4& parent, std::size_t depth) {
        if (++visits_ > kMaxVisits) return Error(fail_text(import_text::glb_traversal_budget, kMaxVisits));
        const JsonRef nd = nodes_[node];
        const Mat4 world = multiply(parent, local_matrix(nd));
        if (auto mesh = nd["mesh"].index_value()) {
            if (out_.size() == kMaxInstances) return Error(fail_text(import_text::glb_instance_budget, kMaxInstances));
            out_.push_back({*mesh, world});
        }
        stack_.push_back({world, depth, child_begin_[node], child_begin_[node + 1]});
        return {};
    }

    JsonRef nodes_;
    std::vector<Instance>& out_;
    std::vector<std::uint32_t> children_;
    std::vector<std::size_t> child_begin_;
    std::vector<Frame> stack_;
    std::size_t visits_ = 0;
};

plexa::expected<std::vector<Instance>, std::string> mesh_instances(JsonRef doc, std::size_t mesh_count) {
    std::vector<Instance> instances;
    const JsonRef nodes = doc["nodes"];
    if (nodes.is_array()) {
        NodeWalk walk(nodes, instances);
        std::vector<std::size_t> roots;
        const JsonRef scenes = doc["scenes"];
        if (scenes.is_array() && scenes.size() > 0) {
            const std::uint64_t chosen = doc["scene"].index_value().value_or(0);
            const JsonRef scene = chosen < scenes.size() ? scenes[chosen] : scenes[0];
            const JsonRef listed = scene["nodes"];
            for (std::size_t k = 0; k < listed.size(); ++k)
                if (auto r = listed[k].index_value(); r && *r < nodes.size()) roots.push_back(*r);
        }
        if (roots.empty()) roots = walk.derived_roots();
        for (std::size_t r : roots)
            if (auto w = walk.walk(r); !w) return plexa::unexpected(std::move(w.error()));
    }
    if (instances.empty())
        for (std::size_t m = 0; m < mesh_count; ++m) instances.push_back({m, identity()});
    return instances;
}

float unit_factor(double x) { return float(std::clamp(x, 0.0, 1.0)); }

// Factors outside 0..1 are clamped so that a later GLB export stays valid glTF.
Material material_from(JsonRef m) {
    Material mat;
    mat.name = std::string(m["name"].string().value_or("imported_mat"));
    mat.color = {0.72f, 0.75f, 0.80f, 1.0f};
    const JsonRef pbr = m["pbrMetallicRoughness"];
    const JsonRef base = pbr["baseColorFactor"];
    if (pbr.is_object() && base.is_array() && base.size() >= 3) {
        for (std::size_t k = 0; k < 3; ++k) mat.color[k] = unit_factor(base[k].number().value_or(0.7));
        mat.color[3] = base.size() >= 4 ? unit_factor(base[3].number().value_or(1.0)) : 1.0f;
    }
    mat.metallic = unit_factor(pbr["metallicFactor"].number().value_or(0.1));
    mat.roughness = unit_factor(pbr["roughnessFactor"].number().value_or(0.5));
    return mat;
}

bool add_overflows(std::uint64_t a, std::uint64_t b, std::uint64_t& out) { return __builtin_add_overflow(a, b, &out); }

struct Reader {
    std::span<const std::uint8_t> bin;
    JsonRef accessors, views, materials;
    bool yup = true;
    ImportMesh out;
    std::vector<std::int32_t> material_slot;  // glTF material -> mesh material + 1
    std::uint64_t work = 0;

    plexa::expected<void, std::string> charge(std::uint64_t n) {
        work += n;
        if (work > kMaxGlbReadElements)
            return Error(fill_message("GLB exceeds max read budget ({} accessor elements and primitives)",
                                      {std::to_string(kMaxGlbReadElements)}));
        return {};
    }

    // An accessor with its buffer view, its count (absent: 0) and where its data starts, or the
    // first of its reference errors (the texts of POSITION or of the indices).
    struct Located {
        JsonRef accessor, view;
        std::uint64_t count, start;
    };
    struct ReferenceTexts {
        std::string_view accessor_oob, missing_view, view_oob, offset_overflow;
    };
    plexa::expected<Located, std::string> locate(std::uint64_t accessor, const ReferenceTexts& t) const {
        if (accessor >= accessors.size()) return Error(fail_text(t.accessor_oob));
        const JsonRef acc = accessors[accessor];
        const auto view_index = acc["bufferView"].index_value();
        if (!view_index) return Error(fail_text(t.missing_view));
        if (*view_index >= views.size()) return Error(fail_text(t.view_oob));
        const JsonRef view = views[*view_index];
        Located at{acc, view, acc["count"].index_value().value_or(0), 0};
        if (add_overflows(view["byteOffset"].index_value().value_or(0), acc["byteOffset"].index_value().value_or(0),
                          at.start))
            return Error(fail_text(t.offset_overflow));
        return at;
    }

    plexa::expected<std::vector<std::uint32_t>, std::string> positions(std::uint64_t accessor, const Mat4& world) {
        auto located = locate(accessor, {import_text::glb_position_accessor_oob, import_text::glb_position_missing_view,
                                         import_text::glb_position_view_oob, import_text::glb_position_offset_overflow});
        if (!located) return plexa::unexpected(std::move(located.error()));
        const JsonRef view = located->view;
        const std::uint64_t n = located->count, start = located->start;
        const std::uint64_t stride = view["byteStride"].index_value().value_or(12);
        std::uint64_t span_end;
        if (n == 0 || stride < 12 || __builtin_mul_overflow(n - 1, stride, &span_end) ||
            add_overflows(span_end, start, span_end) || add_overflows(span_end, 12, span_end) || span_end > bin.size())
            return Error(fail_text(import_text::glb_position_slice_oob));
        if (n > kMaxPositions) return Error(fail_text(import_text::glb_position_count_budget, n));
        if (auto r = charge(n); !r) return plexa::unexpected(std::move(r.error()));

        // Sized for the first primitive only: later ones often reuse its vertices.
        if (out.mesh().positions.empty()) out.reserve(n, n / 3);
        std::vector<std::uint32_t> ids(n);
        advise_huge_pages(ids.data(), n * sizeof(std::uint32_t));
        // In blocks: read and transform, then weld the block (welding order is element order).
        constexpr std::uint64_t kBlock = 512;
        Vec3 block[kBlock];
        for (std::uint64_t first = 0; first < n; first += kBlock) {
            const std::uint64_t count = std::min(kBlock, n - first);
            for (std::uint64_t j = 0; j < count; ++j) {
                const std::uint8_t* at = bin.data() + start + (first + j) * stride;
                const double x = std::bit_cast<float>(le32(at)), y = std::bit_cast<float>(le32(at + 4)),
                             z = std::bit_cast<float>(le32(at + 8));
                if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z))
                    return Error(fail_text(import_text::glb_non_finite));
                Vec3& p = block[j];
                for (int r = 0; r < 3; ++r) p[r] = world[r][0] * x + world[r][1] * y + world[r][2] * z + world[r][3];
                if (yup) p = {p[0], -p[2], p[1]};
            }
            out.weld_many({block, std::size_t(count)}, ids.data() + first);
        }
        return ids;
    }

    plexa::expected<std::optional<std::uint16_t>, std::string> material(JsonRef prim) {
        const auto index = prim["material"].index_value();
        if (!index || *index >= materials.size()) return std::optional<std::uint16_t>();
        std::int32_t& slot = material_slot[*index];
        if (!slot) {
            Mesh& mesh = out.mesh();
            if (mesh.materials.size() == kMaxMaterials)
                return Error(fill_message("GLB exceeds max material budget ({})", {std::to_string(kMaxMaterials)}));
            mesh.materials.push_back(material_from(materials[*index]));
            slot = std::int32_t(mesh.materials.size());
        }
        return std::optional<std::uint16_t>(std::uint16_t(slot - 1));
    }

    // The corner ids of an indexed primitive.
    plexa::expected<std::vector<std::uint32_t>, std::string> indexed(std::uint64_t accessor,
                                                                     const std::vector<std::uint32_t>& ids) {
        auto located = locate(accessor, {import_text::glb_indices_accessor_oob, import_text::glb_indices_missing_view,
                                         import_text::glb_indices_view_oob, import_text::glb_indices_offset_overflow});
        if (!located) return plexa::unexpected(std::move(located.error()));
        const std::uint64_t m = located->count, start = located->start;
        const std::uint64_t component = located->accessor["componentType"].index_value().value_or(5123);
        const std::uint64_t size = component == 5121 ? 1 : component == 5123 ? 2 : component == 5125 ? 4 : 0;
        if (!size) return Error(fail_text(import_text::glb_index_component, component));
        std::uint64_t end;
        if (__builtin_mul_overflow(m, size, &end) || add_overflows(end, start, end) || end > bin.size())
            return Error(fail_text(import_text::glb_indices_oob));
        if (m > kMaxIndices) return Error(fail_text(import_text::glb_face_budget, kMaxImportFaces));
        if (auto r = charge(m); !r) return plexa::unexpected(std::move(r.error()));

        std::vector<std::uint32_t> corners(m);
        const std::uint8_t* p = bin.data() + start;
        for (std::uint64_t k = 0; k < m; ++k) {
            std::uint32_t v;
            if (size == 1) v = p[k];
            else if (size == 2) v = std::uint32_t(p[2 * k]) | std::uint32_t(p[2 * k + 1]) << 8;
            else v = le32(p + 4 * k);
            if (v >= ids.size()) return Error(fail_text(import_text::glb_index_exceeds_count));
            corners[k] = ids[v];
        }
        return corners;
    }

    plexa::expected<void, std::string> primitive(JsonRef prim, const Mat4& world, bool mirrored) {
        if (auto r = charge(1); !r) return r;
        if (auto mode = prim["mode"].index_value(); mode && *mode != 4) return {};
        const auto position = prim["attributes"]["POSITION"].index_value();
        if (!position) return {};
        auto ids = positions(*position, world);
        if (!ids) return plexa::unexpected(std::move(ids.error()));
        auto mat = material(prim);
        if (!mat) return plexa::unexpected(std::move(mat.error()));
        std::vector<std::uint32_t> corners;
        if (auto ind = prim["indices"].index_value()) {
            auto c = indexed(*ind, *ids);
            if (!c) return plexa::unexpected(std::move(c.error()));
            corners = std::move(*c);
        } else {
            corners = std::move(*ids);
        }
        for (std::size_t k = 0; k + 3 <= corners.size(); k += 3) {
            if (out.face_budget_reached()) return Error(fail_text(import_text::glb_face_budget, kMaxImportFaces));
            const std::size_t a = corners[k], b = corners[k + 1], c = corners[k + 2];
            if (a == b || b == c || a == c) continue;
            if (mirrored)
                out.add_triangle(a, c, b, mat->value_or(0));
            else
                out.add_triangle(a, b, c, mat->value_or(0));
        }
        return {};
    }
};

bool axes_are_y_up(JsonRef doc, std::optional<bool> yup) {
    if (yup) return *yup;
    const JsonRef asset = doc["asset"];
    if (auto flag = asset["extras"]["plexa_yup"].boolean()) return *flag;
    if (auto gen = asset["generator"].string()) {
        const std::string_view head = gen->substr(0, 14);
        if (gen->size() >= 14 && (head == "plexa-core 0.2" || head == "plexa-core 0.4")) return false;
    }
    return true;
}

} // namespace

plexa::expected<Mesh, std::string> read_glb(std::span<const std::uint8_t> bytes, std::optional<bool> yup) {
    if (bytes.size() < 20) return Error(fail_text(import_text::glb_too_short));
    if (bytes.size() > kMaxImportBytes) return Error(fail_text(import_text::glb_too_large, kMaxImportBytes));
    if (le32(&bytes[0]) != kMagic) return Error(fail_text(import_text::glb_bad_magic));
    if (const std::uint32_t version = le32(&bytes[4]); version != 2)
        return Error(fail_text(import_text::glb_bad_version, version));

    std::optional<std::span<const std::uint8_t>> json, bin;
    for (std::size_t at = 12;;) {
        const std::uint64_t length = le32(&bytes[at]);
        const std::uint32_t type = le32(&bytes[at + 4]);
        const std::uint64_t end = at + 8 + length;
        if (end > bytes.size()) return Error(fail_text(import_text::glb_chunk_out_of_bounds));
        if (type == kChunkJson) json = bytes.subspan(at + 8, length);
        if (type == kChunkBin) bin = bytes.subspan(at + 8, length);
        at = std::size_t(end);
        if (bytes.size() - at < 8) break;
    }
    if (!json) return Error(fail_text(import_text::glb_missing_json));
    if (!bin) return Error(fail_text(import_text::glb_missing_bin));

    auto parsed = JsonDocument::parse(std::string_view(reinterpret_cast<const char*>(json->data()), json->size()));
    if (!parsed) return Error(fill_message(import_text::glb_json_parse, {parsed.error()}));
    const JsonRef doc = parsed->root();

    Reader rd;
    rd.bin = *bin;
    rd.accessors = doc["accessors"];
    if (!rd.accessors.is_array()) return Error(fail_text(import_text::glb_missing_accessors));
    rd.views = doc["bufferViews"];
    if (!rd.views.is_array()) return Error(fail_text(import_text::glb_missing_buffer_views));
    const JsonRef meshes = doc["meshes"];
    if (!meshes.is_array()) return Error(fail_text(import_text::glb_missing_meshes));
    rd.materials = doc["materials"];
    rd.material_slot.assign(rd.materials.size(), 0);
    rd.yup = axes_are_y_up(doc, yup);

    auto instances = mesh_instances(doc, meshes.size());
    if (!instances) return plexa::unexpected(std::move(instances.error()));
    for (const Instance& inst : *instances) {
        if (inst.mesh >= meshes.size()) continue;
        const JsonRef prims = meshes[inst.mesh]["primitives"];
        if (!prims.is_array()) continue;
        const bool mirrored = det3(inst.world) < 0.0;
        for (std::size_t p = 0; p < prims.size(); ++p)
            if (auto r = rd.primitive(prims[p], inst.world, mirrored); !r) return plexa::unexpected(std::move(r.error()));
    }
    if (rd.out.face_count() == 0) return Error(fail_text(import_text::glb_no_triangles));
    return std::move(rd.out).finish();
}

} // namespace plexa
