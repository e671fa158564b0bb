#pragma once
// The model-file output of a script run: the format follows the output path's extension.
// Errors are SceneError: NoPartsToExport unchanged, everything else OperationFailed.
#include <cstdint>
#include <string>
#include <string_view>

#include "plexa-core/mesh_stats.hpp"
#include "plexa-core/result.hpp"
#include "plexa-core/scene.hpp"

namespace plexa {

// The text after the last "." of the file name, lower-cased; empty when the name has no dot,
// only a leading one, is "." or "..", ends in ".", or the extension is not UTF-8.
std::string export_extension(std::string_view path);

// Writes the export target (the last committed part, else all parts merged) as .glb, .obj,
// .stl, .3mf, .step/.stp or .blend (through Blender); returns the statistics of the written mesh.
plexa::expected<MeshStats, SceneError> export_mesh_by_extension(const Scene& scene, const std::string& path);

// Writes every part as its own node of one GLB scene, as .glb or through Blender as .blend;
// returns the number of bytes written (for .blend the size of Blender's file, 0 if unreadable).
plexa::expected<std::uint64_t, SceneError> export_scene(const Scene& scene, const std::string& path);

} // namespace plexa
