/*
 * Builds and edits polygon meshes: adding faces, tagging them, merging meshes, assigning materials
 * and transforming positions. Faces refer to positions and materials by index, so each operation
 * that extends or joins those tables must keep the indices already stored valid. Materials go
 * through one lookup that reuses equal entries, and face ids are drawn from the mesh's own
 * counter. Operations that mirror the geometry also reverse the corner order, so that normals keep
 * pointing outwards.
 */
#include "plexa-core/mesh.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace plexa {

bool operator==(const Material& a, const Material& b) {
    return a.name == b.name && a.color[0] == b.color[0] && a.color[1] == b.color[1] &&
           a.color[2] == b.color[2] && a.color[3] == b.color[3] && a.metallic == b.metallic &&
           a.roughness == b.roughness;
}

Material default_material() {
    return Material{"default", {0.78f, 0.80f, 0.84f, 1.0f}, 0.1f, 0.55f};
}

// The returned position in `faces` is not the face id: in a new mesh the first face has index 0
// and id 1. The vertex indices are stored as given, without a check against the positions.
std::size_t push_face(Mesh& mesh, VertexIndices vertex_indices, std::int32_t source_id,
                      std::optional<std::string_view> tag) {
    Face face;
    face.vertex_indices = std::move(vertex_indices);
    face.face_id = mesh.next_face_id++;
    face.source_id = source_id;
    if (tag) add_face_tag(face, *tag);
    mesh.faces.push_back(std::move(face));
    return mesh.faces.size() - 1;
}

bool face_has_tag(const Face& face, std::string_view tag) {
    return std::any_of(face.tags.begin(), face.tags.end(), [&](const std::string& t) { return t == tag; });
}

void add_face_tag(Face& face, std::string_view tag) {
    if (!face_has_tag(face, tag)) face.tags.emplace_back(tag);
}

// Takes over the string only when the tag is new; for a duplicate the caller's string is left
// unmoved.
void add_face_tag_owned(Face& face, std::string&& tag) {
    if (!face_has_tag(face, tag)) face.tags.push_back(std::move(tag));
}

// Returns the first equal entry or appends one. In an empty table the new entry gets index 0,
// which existing faces already refer to, so callers that want those faces to stay default put the
// default material in first.
std::uint16_t intern_material(Mesh& mesh, Material material) {
    for (std::size_t i = 0; i < mesh.materials.size(); ++i)
        if (mesh.materials[i] == material) return static_cast<std::uint16_t>(i);
    mesh.materials.push_back(std::move(material));
    return static_cast<std::uint16_t>(mesh.materials.size() - 1);
}

void append_mesh(Mesh& target, const Mesh& source) {
    // Taken before the insertion, since the source's corners must move past the positions that
    // were already there: with 8 of them, corner 3 becomes 11.
    const std::size_t offset = target.positions.size();
    target.positions.insert(target.positions.end(), source.positions.begin(), source.positions.end());

    // Maps source material indices to target ones: a source table of red, blue merged into
    // default, red gives 1, 2.
    std::vector<std::uint16_t> remap;
    std::optional<std::uint16_t> uniform;
    if (!source.materials.empty()) {
        // The target's existing faces keep index 0, which must then be the default material.
        if (target.materials.empty() && !target.faces.empty()) target.materials.push_back(default_material());
        remap.reserve(source.materials.size());
        for (const Material& m : source.materials) remap.push_back(intern_material(target, m));
    } else if (!target.materials.empty() && !source.faces.empty()) {
        // Source faces without a table mean the default material, but index 0 in the target may
        // hold another one, so they get the default's own index.
        uniform = intern_material(target, default_material());
    }

    // Grow geometrically: an exact reserve per call makes a run of appends quadratic.
    const std::size_t needed = target.faces.size() + source.faces.size();
    if (target.faces.capacity() < needed) target.faces.reserve(std::max(needed, 2 * target.faces.capacity()));
    for (const Face& f : source.faces) {
        Face copy = f;
        for (std::size_t& vi : copy.vertex_indices) vi += offset;
        // An index beyond the source's table falls back to 0. When neither mesh has materials, the
        // copied index stays as it is.
        if (!remap.empty())
            copy.material_index = f.material_index < remap.size() ? remap[f.material_index] : 0;
        else if (uniform)
            copy.material_index = *uniform;
        copy.face_id = target.next_face_id++;
        target.faces.push_back(std::move(copy));
    }
}

void assign_material(Mesh& mesh, Material material, std::optional<std::string_view> tag) {
    // With a tag, some faces may keep index 0, so the default has to occupy it before the new
    // material is added. Without a tag every face is reassigned and no such entry is needed.
    if (tag && mesh.materials.empty()) mesh.materials.push_back(default_material());
    const std::uint16_t index = intern_material(mesh, std::move(material));
    for (Face& f : mesh.faces)
        if (!tag || face_has_tag(f, *tag)) f.material_index = index;
}

Mesh clone_mesh(const Mesh& mesh) { return mesh; }

std::vector<Material> clone_materials(const std::vector<Material>& materials) { return materials; }

void flip_face(Face& face) {
    // Uvs that do not match the corners one to one have no meaningful reversed order and are left
    // alone.
    const bool uvs_follow = face.uvs.size() == face.vertex_indices.size();
    std::reverse(face.vertex_indices.begin(), face.vertex_indices.end());
    if (uvs_follow) std::reverse(face.uvs.begin(), face.uvs.end());
}

void flip_faces(std::vector<Face>& faces) {
    for (Face& f : faces) flip_face(f);
}

void flip_faces(Mesh& mesh) { flip_faces(mesh.faces); }

void scale_mesh(Mesh& mesh, const Vec3& factors) {
    for (Vec3& p : mesh.positions) {
        p[0] *= factors[0];
        p[1] *= factors[1];
        p[2] *= factors[2];
    }
    // An odd number of negative factors mirrors the mesh: (-1, 1, 1) flips the faces, (-1, -1, 1)
    // is a half turn and does not. A zero factor flips nothing.
    if (factors[0] * factors[1] * factors[2] < 0.0) flip_faces(mesh.faces);
}

void rotate_points_euler(std::vector<Vec3>& points, double rx, double ry, double rz) {
    constexpr double deg = 0.017453292519943295;
    const double ax = rx * deg, ay = ry * deg, az = rz * deg;
    const double cx = std::cos(ax), sx = std::sin(ax);
    const double cy = std::cos(ay), sy = std::sin(ay);
    const double cz = std::cos(az), sz = std::sin(az);
    const double r[3][3] = {
        {cy * cz, sx * sy * cz - cx * sz, cx * sy * cz + sx * sz},
        {cy * sz, sx * sy * sz + cx * cz, cx * sy * sz - sx * cz},
        {-sy, sx * cy, cx * cy},
    };
    for (Vec3& p : points) {
        // The copy is needed because p is overwritten while all three rows still read the old
        // coordinates. With rz = 90 alone, (1, 0, 0) goes to (0, 1, 0).
        const Vec3 q = p;
        for (int i = 0; i < 3; ++i) p[i] = r[i][0] * q[0] + r[i][1] * q[1] + r[i][2] * q[2];
    }
}

} // namespace plexa
