/*
 * Chooses a writer by the output path's extension and turns each writer's text error into an
 * operation-failed SceneError. The single-mesh route first asks the scene for its export target,
 * then hands that mesh to one format writer. The scene route encodes all parts to GLB up front and
 * only then looks at the extension, because both formats it accepts start from those bytes.
 */
#include "plexa-core/export/export_dispatch.hpp"

#include <sys/stat.h>

#include "plexa-core/export/blender_bridge.hpp"
#include "plexa-core/export/export_texts.hpp"
#include "plexa-core/export/glb_writer.hpp"
#include "plexa-core/export/obj_stl_writer.hpp"
#include "plexa-core/export/output_file.hpp"
#include "plexa-core/export/step_writer.hpp"
#include "plexa-core/export/threemf_writer.hpp"
#include "plexa-core/message.hpp"
#include "plexa-core/unicode.hpp"

namespace plexa {

// Trailing slashes go first, so "out/Part.STL//" gives "stl"; a path of slashes alone ends up
// empty and gives "".
std::string export_extension(std::string_view path) {
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    // The folder part is cut off before the dot search, otherwise "v1.2/part" would yield "2/part"
    // instead of no extension.
    const std::size_t slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (name == "." || name == "..") return "";
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return "";
    const std::string_view ext = name.substr(dot + 1);
    if (!is_valid_utf8(ext)) return "";
    return to_lower_unicode(ext);
}

plexa::expected<MeshStats, SceneError> export_mesh_by_extension(const Scene& scene, const std::string& path) {
    // Checked before the extension, so a scene without an export target reports that error even
    // when the format is unsupported too.
    auto target = export_target_mesh(scene);
    if (!target) return plexa::unexpected(target.error());
    const Mesh& mesh = *target;
    const std::string ext = export_extension(path);

    // Starts out as success; each branch below must assign it or return, or a failed write would
    // pass as done.
    plexa::expected<void, std::string> written;
    if (ext == "glb") {
        auto bytes = encode_glb(mesh, scene.unit);
        if (!bytes) return plexa::unexpected(SceneError::operation_failed(bytes.error()));
        written = write_output_file(path, *bytes);
    } else if (ext == "obj") {
        written = write_obj(mesh, path);
    } else if (ext == "stl") {
        written = write_binary_stl(mesh, path);
    } else if (ext == "3mf") {
        written = write_3mf(mesh, path, scene.unit);
    } else if (ext == "step" || ext == "stp") {
        auto text = write_step(mesh, scene.unit);
        if (!text) return plexa::unexpected(SceneError::operation_failed(text.error()));
        written = write_output_file(path, *text);
    } else if (ext == "blend") {
        // Blender imports GLB, so the .blend route encodes the same bytes as .glb and leaves the
        // target file to the bridge.
        auto bytes = encode_glb(mesh, scene.unit);
        if (!bytes) return plexa::unexpected(SceneError::operation_failed(bytes.error()));
        written = export_blend_via_blender(*bytes, path);
    } else {
        return plexa::unexpected(SceneError::operation_failed(
            fill_message(export_text::unsupported_extension, {ext, export_text::supported_extensions})));
    }
    if (!written) return plexa::unexpected(SceneError::operation_failed(written.error()));
    return mesh_stats(mesh);
}

plexa::expected<std::uint64_t, SceneError> export_scene(const Scene& scene, const std::string& path) {
    const std::string ext = export_extension(path);
    std::vector<ScenePartEntry> entries;
    for (const auto& [name, mesh] : scene.parts) entries.push_back({name, mesh, {0, 0, 0}});
    // An encoding error is returned ahead of the complaint about an unsupported extension.
    auto bytes = encode_scene_glb(entries, scene.unit);
    if (!bytes) return plexa::unexpected(SceneError::operation_failed(bytes.error()));
    if (ext == "glb") {
        auto written = write_whole_file(path, *bytes);
        if (!written) return plexa::unexpected(SceneError::operation_failed(written.error()));
        return std::uint64_t(bytes->size());
    }
    if (ext == "blend") {
        auto made = export_blend_via_blender(*bytes, path);
        if (!made) return plexa::unexpected(SceneError::operation_failed(made.error()));
        // The GLB size says nothing about the .blend file Blender saved, so the size is read from
        // disk.
        struct stat st {};
        return std::uint64_t(::stat(path.c_str(), &st) == 0 ? st.st_size : 0);
    }
    return plexa::unexpected(SceneError::operation_failed(fill_message(export_text::scene_extension, {ext})));
}

} // namespace plexa
