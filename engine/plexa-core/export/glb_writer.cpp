/*
 * Builds a GLB file by growing two things side by side: a byte buffer with the geometry and
 * strings of JSON that describe it. For each primitive, append_primitive_data must run first,
 * because the offsets it returns are what append_views writes out. Each primitive takes four
 * consecutive numbers, used for buffer views and accessors alike: positions, normals, UVs,
 * indices. The JSON is joined last, since it states the final buffer size, and assemble wraps both
 * parts. The single-mesh and the scene encoder share these steps but differ in member order,
 * number form and handling of materials.
 */
#include "plexa-core/export/glb_writer.hpp"

#include <bit>
#include <cmath>
#include <cstring>
#include <map>

#include "plexa-core/export/export_texts.hpp"
#include "plexa-core/export/glb_mesh.hpp"
#include "plexa-core/format.hpp"

namespace plexa {
namespace {

constexpr std::uint32_t target_array_buffer = 34962;
constexpr std::uint32_t target_element_array_buffer = 34963;
constexpr std::uint32_t component_float = 5126;
constexpr std::uint32_t component_u16 = 5123;
constexpr std::uint32_t component_u32 = 5125;
// With 65534 vertices the largest index is 65533, which fits in two bytes and stays clear of
// 65535, a value glTF does not allow as a 16-bit index. From 65535 vertices on, indices take four
// bytes.
constexpr std::size_t max_u16_vertices = 65534;

// Shifting the value out low byte first gives the little-endian order GLB requires on any host: 2
// becomes 02 00 00 00.
void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(std::uint8_t(v >> (8 * i)));
}
void put_f32(std::vector<std::uint8_t>& out, float f) { put_u32(out, std::bit_cast<std::uint32_t>(f)); }
// glTF wants float data on 4-byte offsets and GLB chunks in multiples of 4 bytes; zero is the
// filler for the binary chunk.
void pad4(std::vector<std::uint8_t>& out) {
    while (out.size() % 4) out.push_back(0);
}

// Where one primitive's blocks landed in the binary buffer.
struct PrimitiveBlocks {
    std::size_t positions, normals, uvs, indices;
    std::size_t vertex_count, index_count;
    bool wide;  // u32 indices
};

// Normals and UVs must have as many entries as positions, because the view lengths are later
// derived from vertex_count alone. Three vertices and three indices in an empty buffer give
// offsets 0, 36, 72 and 96; the narrow indices end at 102 and padding takes the buffer to 104.
PrimitiveBlocks append_primitive_data(std::vector<std::uint8_t>& bin, const GlbPrimitive& p) {
    PrimitiveBlocks b{};
    b.vertex_count = p.positions.size();
    b.index_count = p.indices.size();
    b.wide = b.vertex_count > max_u16_vertices;
    pad4(bin);
    b.positions = bin.size();
    for (const auto& v : p.positions)
        for (float f : v) put_f32(bin, f);
    b.normals = bin.size();
    for (const auto& v : p.normals)
        for (float f : v) put_f32(bin, f);
    b.uvs = bin.size();
    for (const auto& v : p.uvs)
        for (float f : v) put_f32(bin, f);
    b.indices = bin.size();
    for (std::uint32_t i : p.indices) {
        bin.push_back(std::uint8_t(i));
        bin.push_back(std::uint8_t(i >> 8));
        if (b.wide) {
            bin.push_back(std::uint8_t(i >> 16));
            bin.push_back(std::uint8_t(i >> 24));
        }
    }
    // The padding leaves the buffer a multiple of 4 long, which assemble relies on. It is not part
    // of the index block's stated length.
    pad4(bin);
    return b;
}

// Length without padding: three narrow indices count as 6 bytes, not 8.
std::size_t index_bytes(const PrimitiveBlocks& b) { return b.index_count * (b.wide ? 4 : 2); }

// Call this before appending an element: the first finds an empty list and gets no separator.
void comma(std::string& s) {
    if (!s.empty()) s += ',';
}

std::string u(std::size_t v) { return std::to_string(v); }

// The container: header, JSON chunk padded with spaces, binary chunk.
std::vector<std::uint8_t> assemble(std::string json, const std::vector<std::uint8_t>& bin) {
    while (json.size() % 4) json += ' ';
    // 28 is the 12-byte file header plus two 8-byte chunk headers. With 100 bytes of padded JSON
    // and 104 of binary data the total is 232. Only the JSON is padded here, so bin must arrive
    // already a multiple of 4 long.
    const std::size_t total = 28 + json.size() + bin.size();
    std::vector<std::uint8_t> out;
    out.reserve(total);
    put_u32(out, 0x46546C67);  // "glTF"
    put_u32(out, 2);
    put_u32(out, std::uint32_t(total));
    put_u32(out, std::uint32_t(json.size()));
    put_u32(out, 0x4E4F534A);  // "JSON"
    out.insert(out.end(), json.begin(), json.end());
    put_u32(out, std::uint32_t(bin.size()));
    put_u32(out, 0x004E4942);  // "BIN\0"
    out.insert(out.end(), bin.begin(), bin.end());
    return out;
}

std::size_t reserve_size(const std::vector<GlbPrimitive>& prims) {
    std::size_t n = 0;
    // An upper bound: 12 + 12 + 8 bytes per vertex, indices taken as wide, and 16 bytes that more
    // than cover the padding.
    for (const auto& p : prims) n += 32 * p.positions.size() + 4 * p.indices.size() + 16;
    return n;
}

// Numbers of the two encoders: positional f32 (encode_glb), widened JSON numbers (scene).
std::string f32_array(const float* v, int n) {
    std::string s = "[";
    for (int i = 0; i < n; ++i) {
        if (i) s += ',';
        // JSON has no NaN or infinity, so such values are written as null to keep the text
        // parseable.
        s += std::isfinite(v[i]) ? format_plain_f32(v[i]) : "null";
    }
    return s + "]";
}
std::string f32_number(float f) { return std::isfinite(f) ? format_plain_f32(f) : "null"; }

// Widening is exact, so the digits show the float's true value rather than its shortest form.
std::string json_f32(float f) { return format_json_number(double(f)); }
std::string json_f32_array(const float* v, int n) {
    std::string s = "[";
    for (int i = 0; i < n; ++i) {
        if (i) s += ',';
        s += json_f32(v[i]);
    }
    return s + "]";
}

// The four buffer views and accessors of one primitive. `sorted`: members in ascending key
// order with numbers widened to f64 (scene encoder); otherwise the fixed order with f32 numbers.
void append_views(std::string& views, std::string& accessors, std::size_t first, const PrimitiveBlocks& b,
                  const GlbPrimitive& p, bool sorted) {
    const auto view = [&](std::size_t offset, std::size_t len, std::uint32_t target) {
        comma(views);
        views += sorted ? "{\"buffer\":0,\"byteLength\":" + u(len) + ",\"byteOffset\":" + u(offset)
                        : "{\"buffer\":0,\"byteOffset\":" + u(offset) + ",\"byteLength\":" + u(len);
        views += ",\"target\":" + u(target) + "}";
    };
    view(b.positions, 12 * b.vertex_count, target_array_buffer);
    view(b.normals, 12 * b.vertex_count, target_array_buffer);
    view(b.uvs, 8 * b.vertex_count, target_array_buffer);
    view(b.indices, index_bytes(b), target_element_array_buffer);

    // An accessor needs no byte offset, as its data starts where its view starts. Accessor k can
    // name view k because both lists grow by four per primitive in the same order.
    const auto accessor = [&](std::size_t k, std::uint32_t component, std::size_t count, const char* type, bool bounds) {
        comma(accessors);
        accessors += "{\"bufferView\":" + u(k) + ",\"componentType\":" + u(component) + ",\"count\":" + u(count);
        const std::string type_member = ",\"type\":\"" + std::string(type) + "\"";
        if (!sorted) accessors += type_member;
        if (bounds && sorted)
            accessors += ",\"max\":" + json_f32_array(p.max.data(), 3) + ",\"min\":" + json_f32_array(p.min.data(), 3);
        if (bounds && !sorted)
            accessors += ",\"min\":" + f32_array(p.min.data(), 3) + ",\"max\":" + f32_array(p.max.data(), 3);
        // In ascending order "type" follows "max" and "min", so here it has to wait until the
        // bounds are written.
        if (sorted) accessors += type_member;
        accessors += "}";
    };
    // glTF requires min and max on the position accessor, so the other three go without.
    accessor(first, component_float, b.vertex_count, "VEC3", true);
    accessor(first + 1, component_float, b.vertex_count, "VEC3", false);
    accessor(first + 2, component_float, b.vertex_count, "VEC2", false);
    accessor(first + 3, b.wide ? component_u32 : component_u16, b.index_count, "SCALAR", false);
}

// Pool identity: equal names and the six numbers equal as 32-bit floats, where 0 and -0
// differ and NaN equals NaN.
bool same_f32(float a, float b) {
    // A plain == would merge 0 with -0 and would never match NaN, so a material holding NaN would
    // take a new pool slot at each use.
    return (std::isnan(a) && std::isnan(b)) || std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b);
}
bool same_material(const Material& a, const Material& b) {
    if (a.name != b.name) return false;
    for (int i = 0; i < 4; ++i)
        if (!same_f32(a.color[i], b.color[i])) return false;
    return same_f32(a.metallic, b.metallic) && same_f32(a.roughness, b.roughness);
}

} // namespace

// All of the mesh's materials are written in their own order, used or not, so a primitive's
// material index goes into the JSON unchanged. A mesh that yields no primitives is an error.
plexa::expected<std::vector<std::uint8_t>, std::string> encode_glb(const Mesh& mesh, Unit unit) {
    const std::vector<GlbPrimitive> prims = prepare_glb_mesh(mesh, metres_per_unit(unit));
    if (prims.empty()) return plexa::unexpected(std::string(export_text::empty_mesh_glb));

    std::vector<std::uint8_t> bin;
    bin.reserve(reserve_size(prims));
    std::string views, accessors, primitives;
    const bool has_materials = !mesh.materials.empty();
    for (std::size_t i = 0; i < prims.size(); ++i) {
        const PrimitiveBlocks b = append_primitive_data(bin, prims[i]);
        append_views(views, accessors, 4 * i, b, prims[i], false);
        comma(primitives);
        // The second primitive (i = 1) refers to accessors 4, 5, 6 and 7. Mode 4 means a triangle
        // list.
        primitives += "{\"attributes\":{\"POSITION\":" + u(4 * i) + ",\"NORMAL\":" + u(4 * i + 1) +
                      ",\"TEXCOORD_0\":" + u(4 * i + 2) + "},\"indices\":" + u(4 * i + 3);
        if (has_materials) primitives += ",\"material\":" + u(prims[i].material);
        primitives += ",\"mode\":4}";
    }
    std::string materials;
    for (const Material& m : mesh.materials) {
        comma(materials);
        materials += "{\"name\":" + json_string(m.name) + ",\"pbrMetallicRoughness\":{\"baseColorFactor\":" +
                     f32_array(m.color.data(), 4) + ",\"metallicFactor\":" + f32_number(m.metallic) +
                     ",\"roughnessFactor\":" + f32_number(m.roughness) + "}}";
    }

    std::string json;
    json.reserve(256 + views.size() + accessors.size() + primitives.size() + materials.size());
    json += "{\"asset\":{\"version\":" + json_string(export_text::gltf_version) +
            ",\"generator\":" + json_string(export_text::generator) + ",\"extras\":{" +
            json_string(export_text::yup_key) + ":true}},\"scene\":0,\"scenes\":[{\"nodes\":[0]}],\"nodes\":[{\"mesh\":0,\"name\":" +
            json_string(export_text::mesh_name) + "}],\"meshes\":[{\"name\":" + json_string(export_text::mesh_name) +
            ",\"primitives\":[" + primitives + "]}]";
    if (has_materials) json += ",\"materials\":[" + materials + "]";
    json += ",\"buffers\":[{\"byteLength\":" + u(bin.size()) + "}],\"bufferViews\":[" + views +
            "],\"accessors\":[" + accessors + "]}";
    return assemble(std::move(json), bin);
}

plexa::expected<std::vector<std::uint8_t>, std::string> encode_scene_glb(
    const std::vector<ScenePartEntry>& entries, Unit unit) {
    if (entries.empty()) return plexa::unexpected(std::string(export_text::empty_scene_glb));
    const double s = metres_per_unit(unit);

    std::vector<std::uint8_t> bin;
    std::string views, accessors, meshes, nodes;
    // Points into the meshes held by entries, which must therefore stay alive until the materials
    // are written below.
    std::vector<const Material*> pool;
    // Keyed by address, so two separate meshes with equal contents are still written twice.
    std::map<const Mesh*, std::size_t> mesh_index;  // shared mesh object -> glTF mesh
    std::size_t prim_count = 0, node_count = 0, gltf_meshes = 0;

    for (const ScenePartEntry& entry : entries) {
        const Mesh* key = entry.mesh.get();
        auto found = mesh_index.find(key);
        std::size_t index;
        if (found != mesh_index.end()) {
            index = found->second;
        } else {
            const std::vector<GlbPrimitive> prims = prepare_glb_mesh(*entry.mesh, s);
            // An empty mesh gets no node and is not entered in the map; a later part sharing it is
            // prepared and skipped again.
            if (prims.empty()) continue;
            bin.reserve(bin.size() + reserve_size(prims));
            std::string primitives;
            for (const GlbPrimitive& p : prims) {
                // Counts across all meshes, so accessor numbers carry on from one mesh to the
                // next.
                const std::size_t k = 4 * prim_count++;
                const PrimitiveBlocks b = append_primitive_data(bin, p);
                append_views(views, accessors, k, b, p, true);
                comma(primitives);
                primitives += "{\"attributes\":{\"NORMAL\":" + u(k + 1) + ",\"POSITION\":" + u(k) +
                              ",\"TEXCOORD_0\":" + u(k + 2) + "},\"indices\":" + u(k + 3);
                if (!entry.mesh->materials.empty()) {
                    const Material& m = entry.mesh->materials[p.material];
                    // The mesh's own material index is replaced by a pool slot. If two meshes each
                    // use an equal material, both refer to one slot; materials no primitive uses
                    // never enter the pool.
                    std::size_t slot = 0;
                    while (slot < pool.size() && !same_material(*pool[slot], m)) ++slot;
                    if (slot == pool.size()) pool.push_back(&m);
                    primitives += ",\"material\":" + u(slot);
                }
                primitives += ",\"mode\":4}";
            }
            comma(meshes);
            // A shared mesh takes the name of the first part that uses it; later parts name only
            // their nodes.
            meshes += "{\"name\":" + json_string(entry.name) + ",\"primitives\":[" + primitives + "]}";
            index = gltf_meshes++;
            mesh_index.emplace(key, index);
        }
        comma(nodes);
        nodes += "{\"mesh\":" + u(index) + ",\"name\":" + json_string(entry.name);
        const Vec3& o = entry.offset;
        // The limit applies in scene units, before scaling. Without a translation member, glTF
        // readers place the node at the origin.
        if (std::fabs(o[0]) > 0.000000001 || std::fabs(o[1]) > 0.000000001 || std::fabs(o[2]) > 0.000000001) {
            // The offset must change axes and scale just as the vertices do: (1, 2, 3) at 0.001
            // metres per unit becomes (0.001, 0.003, -0.002).
            const float t[3] = {float(o[0] * s), float(o[2] * s), float(-o[1] * s)};
            nodes += ",\"translation\":" + json_f32_array(t, 3);
        }
        nodes += "}";
        ++node_count;
    }
    // Reached when there were parts but each one's mesh was empty.
    if (node_count == 0) return plexa::unexpected(std::string(export_text::no_non_empty_meshes));
    pad4(bin);

    std::string scene_nodes;
    for (std::size_t i = 0; i < node_count; ++i) {
        comma(scene_nodes);
        scene_nodes += u(i);
    }
    // Keys ascend by byte value, which puts "bufferViews" before "buffers", as capital V sorts
    // below small s.
    std::string json = "{\"accessors\":[" + accessors + "],\"asset\":{\"extras\":{" +
                       json_string(export_text::yup_key) + ":true},\"generator\":" +
                       json_string(export_text::generator) + ",\"version\":" +
                       json_string(export_text::gltf_version) + "},\"bufferViews\":[" + views +
                       "],\"buffers\":[{\"byteLength\":" + u(bin.size()) + "}]";
    // glTF does not allow an empty materials array, so the member is left out.
    if (!pool.empty()) {
        json += ",\"materials\":[";
        for (std::size_t i = 0; i < pool.size(); ++i) {
            const Material& m = *pool[i];
            if (i) json += ',';
            json += "{\"name\":" + json_string(m.name) + ",\"pbrMetallicRoughness\":{\"baseColorFactor\":" +
                    json_f32_array(m.color.data(), 4) + ",\"metallicFactor\":" + json_f32(m.metallic) +
                    ",\"roughnessFactor\":" + json_f32(m.roughness) + "}}";
        }
        json += "]";
    }
    json += ",\"meshes\":[" + meshes + "],\"nodes\":[" + nodes + "],\"scene\":0,\"scenes\":[{\"nodes\":[" +
            scene_nodes + "]}]}";
    return assemble(std::move(json), bin);
}

} // namespace plexa
