#pragma once
// Everything the engine reports or checks about a mesh, computed on demand in one pass over the
// positions and faces plus one sort of compact edge-side records (no hash map).
#include <cstdint>
#include <map>
#include <string>

#include "plexa-core/mesh.hpp"

namespace plexa {

struct MeshStats {
    std::uint64_t verts = 0;               // positions, used or not
    std::uint64_t edges = 0;               // distinct undirected edges
    std::uint64_t faces = 0;
    std::uint64_t tris = 0;                // Σ (corners − 2) over faces of 3+ corners
    std::int64_t euler = 0;                // verts − edges + faces
    std::int64_t genus = 0;                // watertight meshes only, else 0
    bool watertight = false;
    bool consistent_winding = true;
    std::uint64_t non_manifold_edges = 0;
    std::uint64_t boundary_edges = 0;
    std::uint64_t degenerate_faces = 0;    // < 3 corners or area < 1e-12; a polygon's written triangles
    std::uint64_t nan_verts = 0;           // any coordinate NaN or infinite
    std::uint64_t components = 0;          // face groups joined through shared edges
    double signed_volume = 0.0;
    double volume = 0.0;
    double surface_area = 0.0;
    Vec3 bbox_min{0.0, 0.0, 0.0};          // NaN coordinates skipped per axis
    Vec3 bbox_max{0.0, 0.0, 0.0};
    Vec3 size{0.0, 0.0, 0.0};
    std::map<std::string, std::uint64_t> tags;  // faces per tag, byte order
};

MeshStats mesh_stats(const Mesh& mesh);

// The statistics object of the JSON report: the twenty fields as keys, in declaration order,
// compact, non-finite numbers as null.
std::string mesh_stats_json(const MeshStats& stats);
void append_mesh_stats_json(std::string& out, const MeshStats& stats);

} // namespace plexa
