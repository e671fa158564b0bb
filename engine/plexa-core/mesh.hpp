#pragma once
// The polygon mesh, the one geometric value of the engine, and the small editing operations that
// every producer shares. Invariants every producer keeps (consumers rely on them, nobody checks):
//  1. every vertex index is < positions.size();
//  2. faces wind counter-clockwise seen from outside (right-hand normal points out);
//  3. faces of fewer than 3 corners are tolerated (zero normal, zero area, no triangles);
//  4. uvs is empty or has one entry per corner;
//  5. an empty material table means every material_index is 0;
//  6. face ids come from next_face_id (starts at 1, +1 per face pushed or appended);
//  7. source_id names the construction step that made the face;
//  8. tags are compared byte for byte, case-sensitively.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "plexa-core/small_vector.hpp"
#include "plexa-core/vec3.hpp"

namespace plexa {

using VertexIndices = SmallVector<std::size_t, 4>;
using FaceTags = SmallVector<std::string, 2>;
using Uv = std::array<float, 2>;

struct Face {
    VertexIndices vertex_indices;
    FaceTags tags;
    std::vector<Uv> uvs;
    std::uint64_t face_id = 0;
    std::int32_t source_id = 0;
    std::uint16_t material_index = 0;
};

struct Material {
    std::string name;
    std::array<float, 4> color{};
    float metallic = 0.0f;
    float roughness = 0.0f;
};

// Byte-equal names and all six numbers equal as floats: a NaN component equals nothing.
bool operator==(const Material& a, const Material& b);

// "default": colour (0.78, 0.80, 0.84, 1.0), metallic 0.1, roughness 0.55.
Material default_material();

struct Mesh {
    std::vector<Vec3> positions;
    std::vector<Face> faces;
    std::vector<Material> materials;
    std::uint64_t next_face_id = 1;
    std::optional<double> smooth_angle;  // degrees; none = flat normals
    bool smooth_weighted = false;
};

// A committed part: immutable and shared between the scene, snapshots and checkpoints.
using MeshHandle = std::shared_ptr<const Mesh>;

// Appends a face with a fresh id (no tags but `tag`, no uvs, material 0); returns its index.
std::size_t push_face(Mesh& mesh, VertexIndices vertex_indices, std::int32_t source_id,
                      std::optional<std::string_view> tag = std::nullopt);
void add_face_tag(Face& face, std::string_view tag);
void add_face_tag_owned(Face& face, std::string&& tag);
bool face_has_tag(const Face& face, std::string_view tag);

// Appends the source's positions, materials (merged by equality) and faces (renumbered ids).
void append_mesh(Mesh& target, const Mesh& source);
std::uint16_t intern_material(Mesh& mesh, Material material);
void assign_material(Mesh& mesh, Material material, std::optional<std::string_view> tag = std::nullopt);

Mesh clone_mesh(const Mesh& mesh);
std::vector<Material> clone_materials(const std::vector<Material>& materials);

// Reverses every face's corners (and uvs when they follow the corners one to one).
void flip_faces(std::vector<Face>& faces);
void flip_faces(Mesh& mesh);
void flip_face(Face& face);
// Scales positions per axis; a negative product of the factors also flips every face.
void scale_mesh(Mesh& mesh, const Vec3& factors);
// R = Rz(rz)·Ry(ry)·Rx(rx), degrees, about the world axes through the origin.
void rotate_points_euler(std::vector<Vec3>& points, double rx, double ry, double rz);

} // namespace plexa
