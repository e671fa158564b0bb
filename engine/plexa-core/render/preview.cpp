/*
 * Turns a view name and a picture size into tiles with camera axes, passes a mesh and those tiles
 * to the rasterizer, and writes the returned PNG bytes to a path. The two scene entry points
 * differ only in the mesh they choose and then share one path, which hands a mesh error on as it
 * is and wraps a text error in a SceneError. The output path is touched last, after both the
 * layout and the rasterising have succeeded.
 */
#include "plexa-core/render/preview.hpp"

#include <algorithm>

#include "plexa-core/export/output_file.hpp"
#include "plexa-core/message.hpp"
#include "plexa-core/render/render_texts.hpp"

namespace plexa {
namespace {

enum class ViewKind { quad, front, back, right, left, top, iso };

// Each set of axes keeps right × up = −dir, otherwise the picture would come out mirrored. Front,
// for example: (1, 0, 0) × (0, 0, 1) = (0, −1, 0), with dir (0, 1, 0).
struct ViewAxes {
    Vec3 right, up, dir;
};

// The ISO eye looks from the +X, −Y, +Z side: dir along (−1, 1, −0.78), right along (1, 1, 0),
// up = right × dir.
constexpr double iso_a = 0.7071067811865475, iso_b = 0.34150141624590735, iso_c = 0.875644657040788,
                 iso_d = 0.6191742749033099, iso_e = 0.48295593442458173;

ViewAxes axes(ViewKind k) {
    switch (k) {
    case ViewKind::front: return {{1, 0, 0}, {0, 0, 1}, {0, 1, 0}};
    case ViewKind::back: return {{-1, 0, 0}, {0, 0, 1}, {0, -1, 0}};
    case ViewKind::right: return {{0, 1, 0}, {0, 0, 1}, {-1, 0, 0}};
    case ViewKind::left: return {{0, -1, 0}, {0, 0, 1}, {1, 0, 0}};
    case ViewKind::top: return {{1, 0, 0}, {0, 1, 0}, {0, 0, -1}};
    case ViewKind::iso:
    case ViewKind::quad: break;
    }
    // Quad has no axes of its own and lands here with iso; preview_layout never asks for it,
    // because each of the four tiles names its own kind.
    return {{iso_a, iso_a, 0}, {-iso_b, iso_b, iso_c}, {-iso_d, iso_d, -iso_e}};
}

std::string_view caption(ViewKind k) {
    using namespace render_text;
    switch (k) {
    case ViewKind::front: return caption_front;
    case ViewKind::back: return caption_back;
    case ViewKind::right: return caption_right;
    case ViewKind::left: return caption_left;
    case ViewKind::top: return caption_top;
    default: return caption_iso;
    }
}

// Expects a name already in lower case and compares it exactly, so surrounding spaces make it
// unknown.
std::optional<ViewKind> parse_view(std::string_view lower) {
    using namespace render_text;
    const std::pair<std::string_view, ViewKind> names[] = {
        {view_name_0, ViewKind::quad},   {view_name_1, ViewKind::quad},  {view_name_2, ViewKind::front},
        {view_name_3, ViewKind::front},  {view_name_4, ViewKind::back},  {view_name_5, ViewKind::back},
        {view_name_6, ViewKind::right},  {view_name_7, ViewKind::right}, {view_name_8, ViewKind::left},
        {view_name_9, ViewKind::left},   {view_name_10, ViewKind::top},  {view_name_11, ViewKind::top},
        {view_name_12, ViewKind::iso},   {view_name_13, ViewKind::iso},
    };
    for (const auto& [name, kind] : names)
        if (name == lower) return kind;
    return std::nullopt;
}

// Changes only the bytes A to Z, whatever the locale; UTF-8 bytes pass through unchanged.
std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return out;
}

PreviewView make_view(ViewKind k, std::string_view cap, std::int32_t x0, std::int32_t y0, std::int32_t x1,
                      std::int32_t y1) {
    const ViewAxes a = axes(k);
    return {std::string(cap), a.right, a.up, a.dir, x0, y0, x1, y1};
}

} // namespace

std::optional<PreviewLayout> preview_layout(std::string_view view_name, std::uint32_t size) {
    const auto kind = parse_view(ascii_lower(view_name));
    if (!kind) return std::nullopt;
    // An odd size gives the spare pixel to the right and lower tiles: 129 yields half = 64, so the
    // tiles are 64 and 65 pixels wide and still cover the picture without a gap.
    const std::int32_t s = std::int32_t(size), half = s / 2;
    PreviewLayout layout;
    if (*kind == ViewKind::quad) {
        using namespace render_text;
        layout.views = {make_view(ViewKind::front, caption_quad_0, 0, 0, half, half),
                        make_view(ViewKind::right, caption_quad_1, half, 0, s, half),
                        make_view(ViewKind::top, caption_quad_2, 0, half, half, s),
                        make_view(ViewKind::iso, caption_quad_3, half, half, s, s)};
        layout.quad_dividers = true;
    } else {
        layout.views = {make_view(*kind, caption(*kind), 0, 0, s, s)};
    }
    return layout;
}

plexa::expected<void, std::string> render_views_png(const Mesh& mesh, const std::string& path, std::uint64_t size,
                                                    std::string_view view_name) {
    // The clamp runs on 64 bits before narrowing. The other way round, 4294967796 would wrap to
    // 500 instead of being limited to 2048.
    const std::uint32_t limited = std::uint32_t(std::clamp<std::uint64_t>(size, 128, 2048));
    const auto layout = preview_layout(view_name, limited);
    // The message quotes the lowered name, so "Side" is reported as 'side'.
    if (!layout) return plexa::unexpected(fill_message(render_text::unknown_view, {ascii_lower(view_name)}));
    auto png = rasterize_to_png(mesh, limited, layout->views, layout->quad_dividers);
    if (!png) return plexa::unexpected(png.error());
    return write_output_file(path, *png);
}

namespace {

// Takes the mesh result by value so that both callers can pass theirs straight in and leave the
// error check to this one place.
plexa::expected<void, SceneError> render_mesh(plexa::expected<Mesh, SceneError> mesh, const std::string& path,
                                              std::uint64_t size, std::string_view view_name) {
    if (!mesh) return plexa::unexpected(mesh.error());
    auto r = render_views_png(*mesh, path, size, view_name);
    if (!r) return plexa::unexpected(SceneError::operation_failed(r.error()));
    return {};
}

} // namespace

plexa::expected<void, SceneError> render_part_png(const Scene& scene, const std::string& path, std::uint64_t size,
                                                  std::string_view view_name) {
    return render_mesh(export_target_mesh(scene), path, size, view_name);
}

plexa::expected<void, SceneError> render_scene_png(const Scene& scene, const std::string& path, std::uint64_t size,
                                                   std::string_view view_name) {
    return render_mesh(merged_mesh(scene), path, size, view_name);
}

} // namespace plexa
