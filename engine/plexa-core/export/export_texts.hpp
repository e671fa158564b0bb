#pragma once
// Fixed texts of the model writers: error messages and the names written into files.
// Copied mechanically from the reference texts; keep them byte for byte.
#include <string_view>

namespace plexa::export_text {

inline constexpr std::string_view unsupported_extension = "unsupported export extension '.{}' (supported: {})";
inline constexpr std::string_view supported_extensions = ".glb, .obj, .stl, .3mf, .step, .blend";
inline constexpr std::string_view scene_extension = "multi-node scene export requires .glb or .blend (got '.{}')";
inline constexpr std::string_view create_failed = "create {}: {}";
inline constexpr std::string_view empty_mesh_glb = "cannot export empty mesh to GLB";
inline constexpr std::string_view empty_scene_glb = "cannot export empty scene to GLB";
inline constexpr std::string_view no_non_empty_meshes = "scene had no non-empty meshes to export";
inline constexpr std::string_view gltf_version = "2.0";
inline constexpr std::string_view generator = "plexa-core 0.4";
inline constexpr std::string_view yup_key = "plexa_yup";
inline constexpr std::string_view mesh_name = "plexa_mesh";
inline constexpr std::string_view obj_header = "# Exported by plexa-core 0.4";
inline constexpr std::string_view obj_vertex = "v {} {} {}";
inline constexpr std::string_view stl_header = "plexa-core 0.4 binary STL";

} // namespace plexa::export_text
