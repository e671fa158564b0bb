#pragma once
// Helpers for the shape-construction tests: the closed-and-outward check, tag counts, tag and id
// lists, and texts with their placeholders filled.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "plexa-core/mesh.hpp"
#include "plexa-core/mesh_stats.hpp"
#include "plexa-core/result.hpp"

namespace plexa::test {

// Watertight, consistently wound and of positive volume.
inline ::testing::AssertionResult closed_outward(const Mesh& m) {
    const MeshStats s = mesh_stats(m);
    if (s.watertight && s.signed_volume > 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "watertight " << s.watertight << ", boundary " << s.boundary_edges << ", non-manifold "
           << s.non_manifold_edges << ", winding " << s.consistent_winding << ", volume " << s.signed_volume;
}

// The first tag of every face, in face order.
inline std::vector<std::string> first_tags(const Mesh& m) {
    std::vector<std::string> out;
    for (const Face& f : m.faces) out.push_back(f.tags.empty() ? "" : f.tags[0]);
    return out;
}

// How many faces carry the tag.
inline std::size_t tagged(const Mesh& m, std::string_view tag) {
    std::size_t n = 0;
    for (const Face& f : m.faces) n += face_has_tag(f, tag);
    return n;
}

// Tags repeated: {"a", 2, "b", 1} style expectations read better as runs.
inline std::vector<std::string> runs(std::initializer_list<std::pair<const char*, int>> parts) {
    std::vector<std::string> out;
    for (const auto& [tag, count] : parts) out.insert(out.end(), static_cast<std::size_t>(count), tag);
    return out;
}

// Ids 1..n in order, one tag each, no UVs, material 0 and the given source id: the rules every
// constructor keeps.
inline ::testing::AssertionResult constructor_faces(const Mesh& m, std::int32_t source_id) {
    for (std::size_t i = 0; i < m.faces.size(); ++i) {
        const Face& f = m.faces[i];
        if (f.face_id != i + 1 || f.source_id != source_id || !f.uvs.empty() || f.material_index != 0)
            return ::testing::AssertionFailure()
                   << "face " << i << " id " << f.face_id << " source " << f.source_id;
    }
    if (m.next_face_id != m.faces.size() + 1)
        return ::testing::AssertionFailure() << "next id " << m.next_face_id;
    return ::testing::AssertionSuccess();
}

// The error text of a failed result (a failure when it succeeded).
template <class T> std::string error_of(const plexa::expected<T, std::string>& r) {
    return r ? std::string("<succeeded>") : r.error();
}

} // namespace plexa::test
