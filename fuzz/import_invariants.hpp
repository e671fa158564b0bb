// What every successful model load must give, whatever the bytes were: faces of at least three
// corners, every corner a valid vertex index, the engine's tag and ids, a face count within the
// budget. A violation aborts, so the fuzzer reports it.
#pragma once
#include <cstdlib>

#include "plexa-core/import/import_mesh.hpp"
#include "plexa-core/mesh.hpp"
#include "plexa-core/mesh_stats.hpp"

inline void check_imported_mesh(const plexa::Mesh& m) {
    if (m.faces.empty() || m.faces.size() > plexa::kMaxImportFaces) std::abort();
    std::uint64_t id = 1;
    for (const plexa::Face& f : m.faces) {
        if (f.vertex_indices.size() < 3 || f.face_id != id++ || f.tags.size() != 1 || f.source_id != 0) std::abort();
        if (!m.materials.empty() ? f.material_index >= m.materials.size() : f.material_index != 0) std::abort();
        for (std::size_t v : f.vertex_indices)
            if (v >= m.positions.size()) std::abort();
    }
    (void)plexa::mesh_stats(m);
}
