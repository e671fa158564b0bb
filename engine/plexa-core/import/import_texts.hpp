/*
 * Holds the wording of the import errors as string_view constants with static storage, so a
 * constant can be stored or returned without a lifetime concern, as size_error in model_import.cpp
 * does with three of them. Most of them belong to one format, which starts the constant's name;
 * the first three serve the loading step before any reader runs. The code that raises an error
 * passes a text with places to fill_message together with a list of values. Nothing here ties the
 * number or order of those values to the text, so a changed place means checking the callers too.
 */
#pragma once
// Fixed texts of the model readers: error messages, copied mechanically from the reference
// texts; keep them byte for byte. "{}" places are filled with fill_message.
#include <string_view>

namespace plexa::import_text {

// Takes the path, then the system's reason. A path with an embedded NUL is reported through this
// text too, with the reason for EINVAL, although no file was opened.
inline constexpr std::string_view read_failed = "read {}: {}";
// Reached only after the exact asset key was not found and the scene does not allow file access.
// The place receives the path as the script gave it.
inline constexpr std::string_view sandboxed = "filesystem import disabled in sandboxed mode; upload '{}' in request assets";
// The dot before the place is part of the text because the extension arrives without leading dots
// and lower-cased: "STEP" reads '.step'. A file whose name has no extension gives an empty value,
// so the message shows '.'.
inline constexpr std::string_view unsupported_extension = "unsupported import extension '.{}' (supported: .glb, .obj, .stl)";
// The place takes the limit, not the size of the file. read_model_file uses this text before it
// reads anything, once the file's size alone rules it out.
inline constexpr std::string_view obj_too_large = "OBJ exceeds max size ({} bytes)";
inline constexpr std::string_view stl_too_large = "STL exceeds max size ({} bytes)";
inline constexpr std::string_view obj_face_budget = "OBJ exceeds max face budget ({})";
inline constexpr std::string_view stl_face_budget = "STL exceeds max face budget ({})";
inline constexpr std::string_view obj_invalid_utf8 = "OBJ invalid UTF-8: {}";
inline constexpr std::string_view obj_v_missing_x = "OBJ v missing x";
inline constexpr std::string_view obj_v_missing_y = "OBJ v missing y";
inline constexpr std::string_view obj_v_missing_z = "OBJ v missing z";
inline constexpr std::string_view obj_v_x = "OBJ v x: {}";
inline constexpr std::string_view obj_v_y = "OBJ v y: {}";
inline constexpr std::string_view obj_v_z = "OBJ v z: {}";
inline constexpr std::string_view obj_non_finite = "OBJ contains non-finite vertex coordinate";
// Two places: the text between the quotes comes first, the reason after the colon second. Swapped
// values would still compile.
inline constexpr std::string_view obj_face_index = "OBJ face index '{}': {}";
inline constexpr std::string_view obj_index_zero = "OBJ vertex index 0 is invalid";
inline constexpr std::string_view obj_index_out_of_range = "OBJ vertex index {} out of range";
inline constexpr std::string_view obj_negative_index_out_of_range = "OBJ negative vertex index {} out of range";
inline constexpr std::string_view obj_no_faces = "OBJ contained no valid faces";
inline constexpr std::string_view stl_not_binary_or_utf8 = "STL is neither valid binary nor UTF-8 ASCII";
inline constexpr std::string_view stl_binary_non_finite = "STL contains non-finite vertex";
inline constexpr std::string_view stl_binary_no_triangles = "binary STL contained no valid triangles";
// Has no place, unlike stl_x below, which ends in a reason.
inline constexpr std::string_view stl_ascii_vertex_x = "ASCII STL vertex x";
inline constexpr std::string_view stl_ascii_vertex_y = "ASCII STL vertex y";
inline constexpr std::string_view stl_ascii_vertex_z = "ASCII STL vertex z";
inline constexpr std::string_view stl_x = "STL x: {}";
inline constexpr std::string_view stl_y = "STL y: {}";
inline constexpr std::string_view stl_z = "STL z: {}";
inline constexpr std::string_view stl_ascii_non_finite = "ASCII STL contains non-finite vertex";
// The text says only "STL", while the binary counterpart names its variant; the constant's name is
// what marks it as the ASCII one.
inline constexpr std::string_view stl_ascii_no_triangles = "STL contained no valid triangles";
inline constexpr std::string_view glb_too_short = "GLB too short";
inline constexpr std::string_view glb_too_large = "GLB exceeds max size ({} bytes)";
inline constexpr std::string_view glb_bad_magic = "GLB invalid magic header (expected 'glTF')";
inline constexpr std::string_view glb_bad_version = "unsupported GLB version {} (expected 2)";
inline constexpr std::string_view glb_chunk_out_of_bounds = "GLB chunk length out of bounds";
inline constexpr std::string_view glb_missing_json = "GLB missing JSON chunk";
inline constexpr std::string_view glb_missing_bin = "GLB missing BIN chunk";
inline constexpr std::string_view glb_json_parse = "GLB JSON parse: {}";
inline constexpr std::string_view glb_missing_accessors = "GLB missing accessors";
inline constexpr std::string_view glb_missing_buffer_views = "GLB missing bufferViews";
inline constexpr std::string_view glb_missing_meshes = "GLB missing meshes";
inline constexpr std::string_view glb_traversal_budget = "GLB node hierarchy exceeds max traversal budget ({}; possible cycle or DAG blowup)";
inline constexpr std::string_view glb_instance_budget = "GLB exceeds max mesh instance budget ({})";
inline constexpr std::string_view glb_position_accessor_oob = "GLB POSITION accessor OOB";
inline constexpr std::string_view glb_position_missing_view = "GLB POSITION missing bufferView";
inline constexpr std::string_view glb_position_view_oob = "GLB POSITION bufferView OOB";
inline constexpr std::string_view glb_position_offset_overflow = "GLB POSITION offset overflow";
inline constexpr std::string_view glb_position_slice_oob = "GLB POSITION buffer slice out of bounds";
// The number is worded as the file's own vertex count, whereas glb_face_budget words its number as
// the limit, so the two need different kinds of value.
inline constexpr std::string_view glb_position_count_budget = "GLB POSITION vertex count ({}) exceeds budget";
inline constexpr std::string_view glb_non_finite = "GLB contains non-finite vertex";
inline constexpr std::string_view glb_indices_accessor_oob = "GLB indices accessor OOB";
inline constexpr std::string_view glb_indices_missing_view = "GLB indices missing bufferView";
inline constexpr std::string_view glb_indices_view_oob = "GLB indices bufferView OOB";
inline constexpr std::string_view glb_indices_offset_overflow = "GLB indices offset overflow";
inline constexpr std::string_view glb_indices_oob = "GLB indices buffer out of bounds";
inline constexpr std::string_view glb_index_component = "GLB unsupported index componentType {}";
inline constexpr std::string_view glb_index_exceeds_count = "GLB index exceeds POSITION count";
inline constexpr std::string_view glb_face_budget = "GLB exceeds max face budget ({})";
inline constexpr std::string_view glb_no_triangles = "GLB contained no triangle meshes";

// Refusals of what the reader cannot read correctly, so that no file becomes a wrong mesh; the
// first {} of the accessor texts names the accessor ("POSITION", "indices").
inline constexpr std::string_view glb_no_mesh = "GLB holds no mesh";
inline constexpr std::string_view glb_required_extensions = "GLB requires extensions plexa does not decode: {}";
// The accessor name comes first, the buffer index second: "POSITION" and 1 give "GLB POSITION data
// is in buffer 1, not in the BIN chunk". In glTF only the first buffer, index 0, can refer to the
// BIN chunk.
inline constexpr std::string_view glb_other_buffer = "GLB {} data is in buffer {}, not in the BIN chunk (buffers with a uri are not read)";
inline constexpr std::string_view glb_position_component = "GLB unsupported POSITION componentType {} (float, or the byte and short types of KHR_mesh_quantization)";
inline constexpr std::string_view glb_sparse_indices_oob = "GLB {} sparse indices out of bounds";
inline constexpr std::string_view glb_sparse_values_oob = "GLB {} sparse values out of bounds";
// Takes the accessor name and then the componentType, while the two sparse bounds texts above take
// the name alone.
inline constexpr std::string_view glb_sparse_index_component = "GLB {} sparse unsupported index componentType {}";
inline constexpr std::string_view glb_gpu_instancing = "GLB EXT_mesh_gpu_instancing {}: {}";
inline constexpr std::string_view glb_sparse_index_exceeds_count = "GLB {} sparse index exceeds accessor count";

} // namespace plexa::import_text
