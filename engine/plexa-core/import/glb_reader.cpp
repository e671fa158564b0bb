#include "plexa-core/import/glb_reader.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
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

// The factors of a world matrix that only scales along the axes, with a translation of +0: the
// transform of a point is then each coordinate times its factor, plus 0.0 (which turns a -0 into
// +0 as the full sum does), bit for bit the full product.
std::optional<Vec3> diagonal_scale(const Mat4& m) {
    for (int r = 0; r < 3; ++r) {
        if (m[r][3] != 0.0 || std::signbit(m[r][3])) return std::nullopt;
        for (int c = 0; c < 3; ++c)
            if (c != r && m[r][c] != 0.0) return std::nullopt;
    }
    return Vec3{m[0][0], m[1][1], m[2][2]};
}

// Elements of an array member of exactly `n` entries as numbers, `fallback` where one is not
// a number; nothing when the member has another length or is no array.
bool fixed_numbers(JsonRef v, std::size_t n, const double* fallback, double* out) {
    if (!v.is_array() || v.size() != n) return false;
    for (std::size_t k = 0; k < n; ++k) out[k] = v[k].number().value_or(fallback[k]);
    return true;
}

Mat4 trs_matrix(const double t[3], double q[4], const double s[3]);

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
    return trs_matrix(t, q, s);
}

// T · R · S of a translation, a rotation quaternion (x, y, z, w; normalized here, the identity
// when its length is at most 1e-12) and a scale.
Mat4 trs_matrix(const double t[3], double q[4], const double s[3]) {
    Mat4 m;
    const double len = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    if (len > 1e-12) {
        for (int k = 0; k < 4; ++k) q[k] /= len;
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

// The instance transforms a node's EXT_mesh_gpu_instancing names, nothing for a node without
// it, or the reason they cannot be read.
using InstanceReader = std::function<plexa::expected<std::optional<std::vector<Mat4>>, std::string>(JsonRef node)>;

// The node tree flattened depth first, the first root first and, below a node, its last listed
// child first; a node reached twice is visited twice.
class NodeWalk {
public:
    NodeWalk(JsonRef nodes, std::vector<Instance>& out, const InstanceReader& instances)
        : nodes_(nodes), out_(out), instances_(instances) {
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
            // A node of EXT_mesh_gpu_instancing draws its mesh once per instance, each instance's
            // transform taken in the node's own space.
            auto locals = instances_(nd);
            if (!locals) return plexa::unexpected(std::move(locals.error()));
            if (!*locals) {
                if (out_.size() == kMaxInstances) return Error(fail_text(import_text::glb_instance_budget, kMaxInstances));
                out_.push_back({*mesh, world});
            }
            for (const Mat4& local : locals->value_or(std::vector<Mat4>{})) {
                if (out_.size() == kMaxInstances) return Error(fail_text(import_text::glb_instance_budget, kMaxInstances));
                out_.push_back({*mesh, multiply(world, local)});
            }
        }
        stack_.push_back({world, depth, child_begin_[node], child_begin_[node + 1]});
        return {};
    }

    JsonRef nodes_;
    std::vector<Instance>& out_;
    const InstanceReader& instances_;
    std::vector<std::uint32_t> children_;
    std::vector<std::size_t> child_begin_;
    std::vector<Frame> stack_;
    std::size_t visits_ = 0;
};

plexa::expected<std::vector<Instance>, std::string> mesh_instances(JsonRef doc, std::size_t mesh_count,
                                                                   const InstanceReader& gpu_instances) {
    std::vector<Instance> instances;
    const JsonRef nodes = doc["nodes"];
    if (nodes.is_array()) {
        NodeWalk walk(nodes, instances, gpu_instances);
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
bool mul_overflows(std::uint64_t a, std::uint64_t b, std::uint64_t& out) { return __builtin_mul_overflow(a, b, &out); }

// Bytes of one POSITION component: float, or the integer types KHR_mesh_quantization allows;
// 0 for any other type.
std::uint64_t position_component_size(std::uint64_t type) {
    switch (type) {
    case 5126: return 4;
    case 5120: case 5121: return 1;
    case 5122: case 5123: return 2;
    default: return 0;
    }
}

// One POSITION component's value; a normalized integer maps onto -1..1 (signed) or 0..1, as
// glTF defines it.
double position_component(const std::uint8_t* p, std::uint64_t type, bool normalized) {
    switch (type) {
    case 5120: {
        const double v = std::int8_t(p[0]);
        return normalized ? std::fmax(v / 127.0, -1.0) : v;
    }
    case 5121: return normalized ? p[0] / 255.0 : p[0];
    case 5122: {
        const double v = std::int16_t(std::uint16_t(p[0] | p[1] << 8));
        return normalized ? std::fmax(v / 32767.0, -1.0) : v;
    }
    case 5123: {
        const double v = std::uint16_t(p[0] | p[1] << 8);
        return normalized ? v / 65535.0 : v;
    }
    default: return std::bit_cast<float>(le32(p));
    }
}

std::uint64_t index_size(std::uint64_t type) { return type == 5121 ? 1 : type == 5123 ? 2 : type == 5125 ? 4 : 0; }

std::uint32_t read_index(const std::uint8_t* p, std::uint64_t size) {
    if (size == 1) return p[0];
    if (size == 2) return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8;
    return le32(p);
}

// The bytes of an accessor's elements: a strided run of the BIN chunk, or zeros when the accessor
// has no bufferView (all its data is then in its sparse block), with the elements its sparse
// block substitutes. Elements are asked for in ascending order.
struct Elements {
    const std::uint8_t* base = nullptr;
    std::uint64_t stride = 0;
    std::vector<std::pair<std::uint64_t, const std::uint8_t*>> sparse;  // by ascending element
    std::size_t next = 0;

    const std::uint8_t* at(std::uint64_t k) {
        static constexpr std::uint8_t kZeros[12] = {};
        while (next < sparse.size() && sparse[next].first < k) ++next;
        const std::uint8_t* hit = nullptr;
        for (; next < sparse.size() && sparse[next].first == k; ++next) hit = sparse[next].second;  // the last wins
        if (hit) return hit;
        return base ? base + k * stride : kZeros;
    }
};

// A run of ids filled completely right after it is made, so it is not zeroed first (a vector
// would clear every element before the reader writes it).
class Ids {
public:
    Ids() = default;
    explicit Ids(std::size_t n) : data_(new std::uint32_t[n]), size_(n) {}
    std::uint32_t* data() { return data_.get(); }
    std::size_t size() const { return size_; }
    std::uint32_t& operator[](std::size_t k) { return data_[k]; }
    std::uint32_t operator[](std::size_t k) const { return data_[k]; }

private:
    std::unique_ptr<std::uint32_t[]> data_;
    std::size_t size_ = 0;
};

struct Reader {
    std::span<const std::uint8_t> bin;
    JsonRef accessors, views, buffers, materials;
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

    // The texts of one kind of accessor: its name in the shared texts, and its reference errors.
    struct AccessorTexts {
        std::string_view name, accessor_oob, missing_view, view_oob, offset_overflow;
    };

    // Only the BIN chunk is read: it is buffer 0, which has no uri. Data anywhere else would be
    // read from the wrong bytes.
    plexa::expected<void, std::string> in_bin_chunk(JsonRef view, std::string_view what) const {
        const std::uint64_t buffer = view["buffer"].index_value().value_or(0);
        if (buffer != 0 || buffers[0]["uri"].exists())
            return Error(fill_message(import_text::glb_other_buffer, {std::string(what), std::to_string(buffer)}));
        return {};
    }

    // Whether `count` elements of `element` bytes, `stride` apart from `start`, lie in the BIN
    // chunk (no elements: whether `start` does).
    bool fits(std::uint64_t start, std::uint64_t count, std::uint64_t stride, std::uint64_t element) const {
        std::uint64_t end = start;
        if (count > 0 && (mul_overflows(count - 1, stride, end) || add_overflows(end, start, end) ||
                          add_overflows(end, element, end)))
            return false;
        return end <= bin.size();
    }

    // Where a bufferView's data starts with an extra offset, or nothing on overflow.
    static std::optional<std::uint64_t> view_start(JsonRef view, JsonRef holder) {
        std::uint64_t start;
        if (add_overflows(view["byteOffset"].index_value().value_or(0), holder["byteOffset"].index_value().value_or(0),
                          start))
            return std::nullopt;
        return start;
    }

    // An accessor with its buffer view (none when its data is all in a sparse block), its count
    // (absent: 0) and where its data starts, or the first of its reference errors.
    struct Located {
        JsonRef accessor, view;
        std::uint64_t count, start;
    };
    plexa::expected<Located, std::string> locate(std::uint64_t accessor, const AccessorTexts& t) const {
        if (accessor >= accessors.size()) return Error(fail_text(t.accessor_oob));
        const JsonRef acc = accessors[accessor];
        Located at{acc, JsonRef(), acc["count"].index_value().value_or(0), 0};
        const auto view_index = acc["bufferView"].index_value();
        if (!view_index) {
            if (acc["sparse"].is_object()) return at;
            return Error(fail_text(t.missing_view));
        }
        if (*view_index >= views.size()) return Error(fail_text(t.view_oob));
        at.view = views[*view_index];
        if (auto r = in_bin_chunk(at.view, t.name); !r) return plexa::unexpected(std::move(r.error()));
        const auto start = view_start(at.view, acc);
        if (!start) return Error(fail_text(t.offset_overflow));
        at.start = *start;
        return at;
    }

    // A located accessor's elements, `element` bytes each and `stride` apart (zeros without a
    // view), its sparse block not yet read; nothing when they run past the BIN chunk.
    std::optional<Elements> elements(const Located& at, std::uint64_t element, std::uint64_t stride) const {
        Elements data;
        data.stride = stride;
        if (at.view.exists()) {
            if (!fits(at.start, at.count, stride, element)) return std::nullopt;
            data.base = bin.data() + at.start;
        }
        return data;
    }

    // The elements a sparse block substitutes (glTF 2.0 core): `count` indices of one unsigned
    // type, and as many values packed one after the other, each `element_size` bytes.
    plexa::expected<void, std::string> substitutes(JsonRef acc, std::uint64_t count, std::uint64_t element_size,
                                                   std::string_view what, Elements& into) {
        const JsonRef sparse = acc["sparse"];
        const std::uint64_t n = sparse["count"].index_value().value_or(0);
        if (!sparse.is_object() || n == 0) return {};
        const std::string name(what);
        const JsonRef indices = sparse["indices"], values = sparse["values"];
        const std::uint64_t size = index_size(indices["componentType"].index_value().value_or(0));
        if (!size)
            return Error(fill_message(import_text::glb_sparse_index_component,
                                      {name, std::to_string(indices["componentType"].index_value().value_or(0))}));
        // Each part's bytes: its view, within the BIN chunk, long enough for n entries.
        const auto part = [&](JsonRef holder, std::uint64_t entry, std::string_view oob,
                              std::string_view label) -> plexa::expected<const std::uint8_t*, std::string> {
            const auto view_index = holder["bufferView"].index_value();
            if (!view_index || *view_index >= views.size()) return Error(fill_message(oob, {name}));
            const JsonRef view = views[*view_index];
            if (auto r = in_bin_chunk(view, name + " sparse " + std::string(label)); !r)
                return plexa::unexpected(std::move(r.error()));
            const auto start = view_start(view, holder);
            if (!start || !fits(*start, n, entry, entry)) return Error(fill_message(oob, {name}));
            return bin.data() + *start;
        };
        auto index_bytes = part(indices, size, import_text::glb_sparse_indices_oob, "indices");
        if (!index_bytes) return plexa::unexpected(std::move(index_bytes.error()));
        auto value_bytes = part(values, element_size, import_text::glb_sparse_values_oob, "values");
        if (!value_bytes) return plexa::unexpected(std::move(value_bytes.error()));
        if (auto r = charge(n); !r) return r;
        into.sparse.resize(n);
        for (std::uint64_t k = 0; k < n; ++k) {
            const std::uint64_t element = read_index(*index_bytes + k * size, size);
            if (element >= count) return Error(fill_message(import_text::glb_sparse_index_exceeds_count, {name}));
            into.sparse[k] = {element, *value_bytes + k * element_size};
        }
        // glTF asks for ascending indices; a file that repeats one gets its last value.
        std::stable_sort(into.sparse.begin(), into.sparse.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        return {};
    }

    plexa::expected<Ids, std::string> positions(std::uint64_t accessor, const Mat4& world) {
        static constexpr AccessorTexts texts{"POSITION", import_text::glb_position_accessor_oob,
                                             import_text::glb_position_missing_view, import_text::glb_position_view_oob,
                                             import_text::glb_position_offset_overflow};
        auto located = locate(accessor, texts);
        if (!located) return plexa::unexpected(std::move(located.error()));
        const JsonRef acc = located->accessor;
        const std::uint64_t type = acc["componentType"].index_value().value_or(5126);
        const std::uint64_t component = position_component_size(type);
        if (!component) return Error(fail_text(import_text::glb_position_component, type));
        const bool normalized = acc["normalized"].boolean().value_or(false);
        const std::uint64_t element = 3 * component;
        const std::uint64_t n = located->count;
        const std::uint64_t stride =
            located->view.exists() ? located->view["byteStride"].index_value().value_or(element) : element;
        std::optional<Elements> data;
        if (n > 0 && stride >= element) data = elements(*located, element, stride);
        if (!data) return Error(fail_text(import_text::glb_position_slice_oob));
        if (n > kMaxPositions) return Error(fail_text(import_text::glb_position_count_budget, n));
        if (auto r = charge(n); !r) return plexa::unexpected(std::move(r.error()));
        if (auto r = substitutes(acc, n, element, texts.name, *data); !r) return plexa::unexpected(std::move(r.error()));

        // Sized for the first primitive only: later ones often reuse its vertices (the faces are
        // sized from every primitive's counts before any is read).
        if (out.mesh().positions.empty()) out.reserve(n, 0);
        Ids ids(n);
        advise_huge_pages(ids.data(), n * sizeof(std::uint32_t));
        // Float positions in the view (what nearly every file holds) are read straight from the
        // bytes; quantized and sparse ones go through the general element walk.
        const bool plain_floats = type == 5126 && data->base && data->sparse.empty();
        const std::optional<Vec3> scale = diagonal_scale(world);
        // In blocks: read and transform, then weld the block (welding order is element order).
        constexpr std::uint64_t kBlock = 512;
        Vec3 block[kBlock];
        // Float elements under an axis scale: one branch-free pass per block, the finiteness of
        // the whole block tested at its end (no element of it is welded before that).
        const auto scaled_floats = [&]<bool Yup>(std::uint64_t first, std::uint64_t count) {
            constexpr std::uint32_t kExponent = 0x7F800000;  // all ones: infinity or NaN
            const double sx = (*scale)[0], sy = (*scale)[1], sz = (*scale)[2];
            const std::uint8_t* src = data->base + first * stride;
            bool bad = false;
            for (std::uint64_t j = 0; j < count; ++j, src += stride) {
                std::uint32_t bits[3];
                std::memcpy(bits, src, sizeof bits);
                bad |= ((bits[0] & kExponent) == kExponent) | ((bits[1] & kExponent) == kExponent) |
                       ((bits[2] & kExponent) == kExponent);
                const double x = sx * double(std::bit_cast<float>(bits[0])) + 0.0,
                             y = sy * double(std::bit_cast<float>(bits[1])) + 0.0,
                             z = sz * double(std::bit_cast<float>(bits[2])) + 0.0;
                block[j] = Yup ? Vec3{x, -z, y} : Vec3{x, y, z};
            }
            return !bad;
        };
        for (std::uint64_t first = 0; first < n; first += kBlock) {
            const std::uint64_t count = std::min(kBlock, n - first);
            if (plain_floats && scale) {
                if (!(yup ? scaled_floats.template operator()<true>(first, count)
                          : scaled_floats.template operator()<false>(first, count)))
                    return Error(fail_text(import_text::glb_non_finite));
                out.weld_many({block, std::size_t(count)}, ids.data() + first);
                continue;
            }
            for (std::uint64_t j = 0; j < count; ++j) {
                const std::uint8_t* at = data->at(first + j);
                const double x = position_component(at, type, normalized),
                             y = position_component(at + component, type, normalized),
                             z = position_component(at + 2 * component, type, normalized);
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
    plexa::expected<Ids, std::string> indexed(std::uint64_t accessor, const Ids& ids) {
        static constexpr AccessorTexts texts{"indices", import_text::glb_indices_accessor_oob,
                                             import_text::glb_indices_missing_view, import_text::glb_indices_view_oob,
                                             import_text::glb_indices_offset_overflow};
        auto located = locate(accessor, texts);
        if (!located) return plexa::unexpected(std::move(located.error()));
        const std::uint64_t m = located->count;
        const std::uint64_t component = located->accessor["componentType"].index_value().value_or(5123);
        const std::uint64_t size = index_size(component);
        if (!size) return Error(fail_text(import_text::glb_index_component, component));
        auto data = elements(*located, size, size);  // indices are packed one after the other
        if (!data) return Error(fail_text(import_text::glb_indices_oob));
        if (m > kMaxIndices) return Error(fail_text(import_text::glb_face_budget, kMaxImportFaces));
        if (auto r = charge(m); !r) return plexa::unexpected(std::move(r.error()));
        if (auto r = substitutes(located->accessor, m, size, texts.name, *data); !r)
            return plexa::unexpected(std::move(r.error()));

        Ids corners(m);
        const auto each = [&](auto&& index_at) -> plexa::expected<Ids, std::string> {
            for (std::uint64_t k = 0; k < m; ++k) {
                const std::uint32_t v = index_at(k);
                if (v >= ids.size()) return Error(fail_text(import_text::glb_index_exceeds_count));
                corners[k] = ids[v];
            }
            return std::move(corners);
        };
        // Packed u16 and u32 indices without a sparse block are read straight from the bytes.
        if (data->base && data->sparse.empty() && size == 4)
            return each([&](std::uint64_t k) { return le32(data->base + 4 * k); });
        if (data->base && data->sparse.empty() && size == 2)
            return each([&](std::uint64_t k) { return std::uint32_t(data->base[2 * k] | data->base[2 * k + 1] << 8); });
        return each([&](std::uint64_t k) { return read_index(data->at(k), size); });
    }

    // The local transforms of EXT_mesh_gpu_instancing on a node: one per element of its
    // TRANSLATION, ROTATION and SCALE accessors (each optional, all of one count; float, or the
    // integer types of KHR_mesh_quantization). What cannot be read is refused by the extension's
    // name, never drawn as one copy.
    plexa::expected<std::optional<std::vector<Mat4>>, std::string> gpu_instances(JsonRef node) {
        const JsonRef ext = node["extensions"]["EXT_mesh_gpu_instancing"];
        if (!ext.exists()) return std::optional<std::vector<Mat4>>();
        const auto refuse = [](std::string_view what, std::string reason) {
            return Error(fill_message(import_text::glb_gpu_instancing, {std::string(what), std::move(reason)}));
        };
        struct Attribute {
            const char* name;
            std::size_t width;
            std::optional<Elements> data;
            std::uint64_t type = 0, size = 0;
            bool normalized = false;
        } attrs[3] = {{"TRANSLATION", 3, {}}, {"ROTATION", 4, {}}, {"SCALE", 3, {}}};
        std::optional<std::uint64_t> count;
        const JsonRef attributes = ext["attributes"];
        for (Attribute& a : attrs) {
            const JsonRef ref = attributes[a.name];
            if (!ref.exists()) continue;
            const auto index = ref.index_value();
            if (!index || *index >= accessors.size()) return refuse(a.name, "accessor OOB");
            const std::string name = std::string("EXT_mesh_gpu_instancing ") + a.name;
            const std::string oob = "GLB " + name + " accessor OOB", missing = "GLB " + name + " missing bufferView",
                              view_oob = "GLB " + name + " bufferView OOB", overflow = "GLB " + name + " offset overflow";
            const AccessorTexts texts{name, oob, missing, view_oob, overflow};
            auto located = locate(*index, texts);
            if (!located) return plexa::unexpected(std::move(located.error()));
            const JsonRef acc = located->accessor;
            if (auto t = acc["type"].string(); t && *t != (a.width == 3 ? "VEC3" : "VEC4"))
                return refuse(a.name, "type " + std::string(*t) + ", not " + (a.width == 3 ? "VEC3" : "VEC4"));
            a.type = acc["componentType"].index_value().value_or(5126);
            a.size = position_component_size(a.type);
            if (!a.size) return refuse(a.name, "unsupported componentType " + std::to_string(a.type));
            a.normalized = acc["normalized"].boolean().value_or(false);
            const std::uint64_t n = located->count, element = a.width * a.size;
            if (count && *count != n) return refuse(a.name, "count differs from the other attributes");
            count = n;
            const std::uint64_t stride =
                located->view.exists() ? located->view["byteStride"].index_value().value_or(element) : element;
            if (stride < element) return refuse(a.name, "buffer out of bounds");
            a.data = elements(*located, element, stride);
            if (!a.data) return refuse(a.name, "buffer out of bounds");
            if (auto r = charge(n); !r) return plexa::unexpected(std::move(r.error()));
            if (auto r = substitutes(acc, n, element, name, *a.data); !r) return plexa::unexpected(std::move(r.error()));
        }
        if (!count) return refuse("attributes", "none of TRANSLATION, ROTATION, SCALE");
        if (*count > kMaxInstances) return Error(fail_text(import_text::glb_instance_budget, kMaxInstances));
        std::vector<Mat4> out;
        out.reserve(*count);
        for (std::uint64_t k = 0; k < *count; ++k) {
            double values[3][4] = {{0, 0, 0}, {0, 0, 0, 1}, {1, 1, 1}};
            for (int i = 0; i < 3; ++i) {
                Attribute& a = attrs[i];
                if (!a.data) continue;
                const std::uint8_t* at = a.data->at(k);
                for (std::size_t c = 0; c < a.width; ++c) {
                    values[i][c] = position_component(at + c * a.size, a.type, a.normalized);
                    if (!std::isfinite(values[i][c])) return refuse(a.name, "non-finite value");
                }
            }
            out.push_back(trs_matrix(values[0], values[1], values[2]));
        }
        return std::optional<std::vector<Mat4>>(std::move(out));
    }

    // The triangles a primitive's counts allow (its index count, else its POSITION count), known
    // before anything is read; 0 for a primitive that makes no faces or whose counts are unknown.
    std::uint64_t triangles_named(JsonRef prim) const {
        const std::uint64_t mode = prim["mode"].index_value().value_or(4);
        if (mode != 4 && mode != 5 && mode != 6) return 0;
        const auto position = prim["attributes"]["POSITION"].index_value();
        if (!position || *position >= accessors.size()) return 0;
        // Counts past an accessor's own budget are refused by that budget when it is read.
        std::uint64_t corners = accessors[*position]["count"].index_value().value_or(0);
        if (corners > kMaxPositions) return 0;
        if (auto ind = prim["indices"].index_value()) {
            if (*ind >= accessors.size()) return 0;
            corners = accessors[*ind]["count"].index_value().value_or(0);
            if (corners > kMaxIndices) return 0;
        }
        return mode == 4 ? corners / 3 : corners >= 3 ? corners - 2 : 0;
    }

    plexa::expected<void, std::string> primitive(JsonRef prim, const Mat4& world, bool mirrored) {
        if (auto r = charge(1); !r) return r;
        // Triangle lists, strips and fans; points and lines make no faces.
        const std::uint64_t mode = prim["mode"].index_value().value_or(4);
        if (mode != 4 && mode != 5 && mode != 6) return {};
        const auto position = prim["attributes"]["POSITION"].index_value();
        if (!position) return {};
        auto ids = positions(*position, world);
        if (!ids) return plexa::unexpected(std::move(ids.error()));
        auto mat = material(prim);
        if (!mat) return plexa::unexpected(std::move(mat.error()));
        Ids corners;
        if (auto ind = prim["indices"].index_value()) {
            auto c = indexed(*ind, *ids);
            if (!c) return plexa::unexpected(std::move(c.error()));
            corners = std::move(*c);
        } else {
            corners = std::move(*ids);
        }
        const std::size_t m = corners.size();
        const std::size_t triangles = mode == 4 ? m / 3 : m >= 3 ? m - 2 : 0;
        for (std::size_t k = 0; k < triangles; ++k) {
            if (out.face_budget_reached()) return Error(fail_text(import_text::glb_face_budget, kMaxImportFaces));
            // glTF's corner orders: a strip turns every second triangle, a fan closes on its first corner.
            std::size_t a, b, c;
            if (mode == 4) {
                a = corners[3 * k], b = corners[3 * k + 1], c = corners[3 * k + 2];
            } else if (mode == 5) {
                a = corners[k], b = corners[k + 1 + k % 2], c = corners[k + 2 - k % 2];
            } else {
                a = corners[k + 1], b = corners[k + 2], c = corners[0];
            }
            if (a == b || b == c || a == c) continue;
            if (mirrored)
                out.add_triangle(a, c, b, mat->value_or(0));
            else
                out.add_triangle(a, b, c, mat->value_or(0));
        }
        return {};
    }
};

// The names in "extensionsRequired" that this reader does not decode, in the file's order and
// joined by ", "; empty when it decodes all of them (quantized positions are read).
std::string undecoded_required_extensions(JsonRef doc) {
    std::string names;
    const JsonRef required = doc["extensionsRequired"];
    for (std::size_t k = 0; k < required.size(); ++k) {
        const auto name = required[k].string();
        if (!name || *name == "KHR_mesh_quantization" || *name == "EXT_mesh_gpu_instancing") continue;
        if (!names.empty()) names += ", ";
        for (char c : *name) names += static_cast<unsigned char>(c) < 0x20 ? ' ' : c;  // one line
    }
    return names;
}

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

plexa::expected<Mesh, std::string> read_glb(std::span<const std::uint8_t> bytes, std::optional<bool> yup, Unit unit) {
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

    auto parsed = JsonDocument::parse(std::string_view(reinterpret_cast<const char*>(json->data()), json->size()));
    // A file of no geometry needs no binary chunk: say what it lacks, not which chunk.
    const auto holds_no_mesh = [](JsonRef doc) {
        const JsonRef meshes = doc["meshes"];
        return !meshes.exists() || (meshes.is_array() && meshes.size() == 0);
    };
    if (!bin) return Error(fail_text(parsed && holds_no_mesh(parsed->root()) ? import_text::glb_no_mesh
                                                                             : import_text::glb_missing_bin));
    if (!parsed) return Error(fill_message(import_text::glb_json_parse, {parsed.error()}));
    const JsonRef doc = parsed->root();
    if (const std::string names = undecoded_required_extensions(doc); !names.empty())
        return Error(fill_message(import_text::glb_required_extensions, {names}));
    // A file of materials, textures or a bare scene, and no geometry at all.
    if (holds_no_mesh(doc)) return Error(fail_text(import_text::glb_no_mesh));

    Reader rd;
    rd.bin = *bin;
    rd.buffers = doc["buffers"];
    rd.accessors = doc["accessors"];
    if (!rd.accessors.is_array()) return Error(fail_text(import_text::glb_missing_accessors));
    rd.views = doc["bufferViews"];
    if (!rd.views.is_array()) return Error(fail_text(import_text::glb_missing_buffer_views));
    const JsonRef meshes = doc["meshes"];
    if (!meshes.is_array()) return Error(fail_text(import_text::glb_missing_meshes));
    rd.materials = doc["materials"];
    rd.material_slot.assign(rd.materials.size(), 0);
    rd.yup = axes_are_y_up(doc, yup);

    // glTF lengths are metres; the mesh is in the scene's unit (a scale that keeps every sign).
    const double to_unit = 1.0 / metres_per_unit(unit);
    auto instances = mesh_instances(doc, meshes.size(), [&](JsonRef node) { return rd.gpu_instances(node); });
    if (!instances) return plexa::unexpected(std::move(instances.error()));
    // The face budget from the accessors' counts, before any position is welded; the faces are
    // sized by the same counts. (Counting is bounded like the reading: past the read budget the
    // reading itself refuses the file.)
    std::uint64_t named = 0, visited = 0;
    for (const Instance& inst : *instances) {
        if (inst.mesh >= meshes.size()) continue;
        const JsonRef prims = meshes[inst.mesh]["primitives"];
        for (std::size_t p = 0; p < prims.size() && visited <= kMaxGlbReadElements; ++p, ++visited)
            named += rd.triangles_named(prims[p]);
        if (named > kMaxImportFaces) return Error(fail_text(import_text::glb_face_budget, kMaxImportFaces));
    }
    rd.out.reserve(0, std::size_t(named));

    for (Instance& inst : *instances) {
        if (inst.mesh >= meshes.size()) continue;
        const JsonRef prims = meshes[inst.mesh]["primitives"];
        if (!prims.is_array()) continue;
        const bool mirrored = det3(inst.world) < 0.0;
        if (to_unit != 1.0)
            for (int r = 0; r < 3; ++r)
                for (double& x : inst.world[r]) x *= to_unit;
        for (std::size_t p = 0; p < prims.size(); ++p)
            if (auto r = rd.primitive(prims[p], inst.world, mirrored); !r) return plexa::unexpected(std::move(r.error()));
    }
    if (rd.out.face_count() == 0) return Error(fail_text(import_text::glb_no_triangles));
    return std::move(rd.out).finish();
}

} // namespace plexa
