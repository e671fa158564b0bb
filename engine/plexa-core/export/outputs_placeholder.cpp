// Stand-ins until the writers and renderers exist: every output fails with a clear text, so a
// missing file is never reported as written. Replaced by the real entry points (delete this file).
#include "plexa-core/export/outputs.hpp"

namespace plexa {

namespace {
plexa::unexpected<SceneError> unavailable(const char* what) {
    return plexa::unexpected(SceneError::operation_failed(std::string(what) + " is not available in this build"));
}
} // namespace

plexa::expected<MeshStats, SceneError> export_mesh_by_extension(const Scene&, const std::string&) {
    return unavailable("model export");
}
plexa::expected<void, SceneError> export_scene(const Scene&, const std::string&) { return unavailable("scene export"); }
plexa::expected<void, SceneError> render_part_png(const Scene&, const std::string&, std::uint64_t, std::string_view) {
    return unavailable("PNG preview");
}
plexa::expected<void, SceneError> render_scene_png(const Scene&, const std::string&, std::uint64_t, std::string_view) {
    return unavailable("PNG preview");
}
plexa::expected<void, SceneError> draw_part_svg(const Scene&, const std::string&) { return unavailable("SVG blueprint"); }
plexa::expected<void, SceneError> draw_scene_svg(const Scene&, const std::string&) { return unavailable("SVG blueprint"); }

} // namespace plexa
