/*
 * Draws a mesh as a single SVG page, returns it as a string and can write it to a file. The scene
 * entry points pick a mesh and a title and pass through draw, which turns plain error strings into
 * scene errors. blueprint_svg measures the mesh and finds its feature edges once, then draw_view
 * projects those same edges into each panel of the views table. Output is appended to one string
 * in paint order: sheet, views, then title block.
 */
#include "plexa-core/render/blueprint_svg.hpp"

#include <algorithm>
#include <cmath>

#include "plexa-core/export/output_file.hpp"
#include "plexa-core/face_geometry.hpp"
#include "plexa-core/format.hpp"
#include "plexa-core/mesh_stats.hpp"
#include "plexa-core/message.hpp"
#include "plexa-core/render/blueprint_texts.hpp"
#include "plexa-core/render/feature_edges.hpp"

namespace plexa {
namespace {

namespace text = blueprint_text;

constexpr std::string_view svg_namespace = "http://www.w3.org/2000/svg";
// Together these give the isometric view two perpendicular unit axes, since 2 * iso_a² = 1 and 2 *
// iso_b² + iso_c² = 1, so the projection doesn't stretch the part.
constexpr double iso_a = 0.7071067811865475, iso_b = 0.34150141624590735, iso_c = 0.875644657040788;

struct BlueprintView {
    std::string_view label;
    // Unit vectors in model space: u points right on the page and v points up, so a dot product
    // with each gives the page coordinates before scaling.
    Vec3 u, v;
    double x0, y0, width, height;
    bool dimensions;
    int horizontal_axis, vertical_axis;  // which model extent each dimension shows
};

// The panels meet at x = 600 and y = 450, where the header's dashed guides run. The last one is
// only 340 high, so it ends at y = 790, just above the title block at 795; its axis indices go
// unused because it has no dimensions.
const BlueprintView views[] = {
    {text::label_0, {1, 0, 0}, {0, 0, 1}, 20, 20, 580, 430, true, 0, 2},
    {text::label_1, {0, 1, 0}, {0, 0, 1}, 600, 20, 580, 430, true, 1, 2},
    {text::label_2, {1, 0, 0}, {0, 1, 0}, 20, 450, 580, 430, true, 0, 1},
    {text::label_3, {iso_a, iso_a, 0}, {-iso_b, iso_b, iso_c}, 600, 450, 580, 340, false, 0, 0},
};

// One decimal places labels and dimension lines, two place edge ends, and three state sizes.
std::string f1(double x) { return format_fixed(x, 1); }
std::string f2(double x) { return format_fixed(x, 2); }
std::string f3(double x) { return format_fixed(x, 3); }

// The arguments are often views of temporary strings such as f1(x), which die at the end of the
// calling statement, so the filled text must be copied into out before returning.
void line(std::string& out, std::string_view tmpl, std::initializer_list<std::string_view> args) {
    out += fill_message(tmpl, args);
    out += '\n';
}

// The title becomes element text, where these two characters would start markup. Working character
// by character means an inserted entity is not escaped again.
std::string escape_title(std::string_view title) {
    std::string out;
    for (char c : title) {
        if (c == '&') out += "&amp;";
        else if (c == '<') out += "&lt;";
        else out += c;
    }
    return out;
}

void draw_view(std::string& out, const BlueprintView& view, const Mesh& mesh, const std::vector<EdgeKey>& edges,
               const Vec3& extents, std::string_view unit) {
    line(out, text::view_label, {f1(view.x0 + 16), f1(view.y0 + 26), view.label});

    // fmin and fmax ignore a NaN operand, so a NaN projection leaves the bounds alone.
    double lo_u = INFINITY, hi_u = -INFINITY, lo_v = INFINITY, hi_v = -INFINITY;
    for (const Vec3& p : mesh.positions) {
        lo_u = std::fmin(lo_u, dot(p, view.u));
        hi_u = std::fmax(hi_u, dot(p, view.u));
        lo_v = std::fmin(lo_v, dot(p, view.v));
        hi_v = std::fmax(hi_v, dot(p, view.v));
    }
    double eu = hi_u - lo_u, ev = hi_v - lo_v;
    // A flat or edge-on part has no extent here, and the scale below would divide by zero. The
    // negated test also catches NaN and the minus infinity left when no vertex gave a number.
    if (!(eu > 0.0001)) eu = 0.0001;
    if (!(ev > 0.0001)) ev = 0.0001;
    // Dimensioned views give up more room, for the lines and numbers right of and below the
    // drawing. A 580 by 430 panel leaves 460 by 325.
    const double area_w = std::max(view.width - (view.dimensions ? 120.0 : 50.0), 40.0);
    const double area_h = std::max(view.height - (view.dimensions ? 105.0 : 60.0), 40.0);
    // The smaller ratio fits both directions without distortion: 100 by 50 units in a 460 by 325
    // area gives min(4.6, 6.5) = 4.6. Each view gets its own scale, so sizes can't be compared
    // between panels.
    const double s = std::min(area_w / eu, area_h / ev);
    const double mu = (lo_u + hi_u) / 2, mv = (lo_v + hi_v) / 2;
    // Shifted left and up of the middle when dimensions need space on the other two sides.
    const double cx = view.x0 + (view.dimensions ? 0.46 : 0.5) * view.width;
    const double cy = view.y0 + (view.dimensions ? 0.48 : 0.52) * view.height;

    double left = INFINITY, right = -INFINITY, top = INFINITY, bottom = -INFINITY;
    // Gathers the page box of the drawn edges, which the dimension lines attach to. Non-finite
    // coordinates are left out so that they can't spoil the box.
    const auto widen = [&](double x, double y) {
        if (std::isfinite(x)) left = std::min(left, x), right = std::max(right, x);
        if (std::isfinite(y)) top = std::min(top, y), bottom = std::max(bottom, y);
    };
    // This group is written without line breaks until its closing tag, to keep the many edge
    // elements compact.
    out += text::edges_open;
    for (const EdgeKey& e : edges) {
        const Vec3& p = mesh.positions[e.a];
        const Vec3& q = mesh.positions[e.b];
        // SVG y grows downwards, so the v term is subtracted to keep model up at the top of the
        // page.
        const double x1 = (dot(p, view.u) - mu) * s + cx, y1 = cy - (dot(p, view.v) - mv) * s;
        const double x2 = (dot(q, view.u) - mu) * s + cx, y2 = cy - (dot(q, view.v) - mv) * s;
        widen(x1, y1);
        widen(x2, y2);
        // Edges seen end-on shrink to a dot and are skipped, but they have already widened the
        // box. A NaN length fails the test too.
        if (std::hypot(x2 - x1, y2 - y1) > 0.3) out += fill_message(text::edge_line, {f2(x1), f2(y1), f2(x2), f2(y2)});
    }
    out += text::dim_close;  // the same "</g>" closes the edge group
    out += '\n';

    // left is still infinite when no edge gave a finite x, as for a smooth closed mesh without
    // feature edges; there is then nothing to attach dimensions to.
    if (!view.dimensions || !std::isfinite(left)) return;
    const double L = left, R = right, T = top, B = bottom;
    out += text::dim_open;
    out += '\n';
    // Extension lines reach 29 units out and the arrows sit at 24, so they overshoot by 5.
    line(out, text::dim_ext_line, {f1(L), f1(B), f1(L), f1(B + 29)});
    line(out, text::dim_ext_line, {f1(R), f1(B), f1(R), f1(B + 29)});
    line(out, text::dim_arrow_line, {f1(L), f1(B + 24), f1(R), f1(B + 24)});
    // The number is the model extent rather than the drawn span, so neither the scale nor the
    // minimum extent affects it.
    line(out, text::dim_h_text, {f1((L + R) / 2), f1(B + 40), f3(extents[view.horizontal_axis]), unit});
    line(out, text::dim_ext_line, {f1(R), f1(T), f1(R + 29), f1(T)});
    line(out, text::dim_ext_line, {f1(R), f1(B), f1(R + 29), f1(B)});
    line(out, text::dim_arrow_line, {f1(R + 24), f1(T), f1(R + 24), f1(B)});
    line(out, text::dim_v_text, {f1(R + 32), f1((T + B) / 2 + 4), f3(extents[view.vertical_axis]), unit});
    out += text::dim_close;
    out += '\n';
}

} // namespace

plexa::expected<std::string, std::string> blueprint_svg(const Mesh& mesh, std::string_view title, Unit unit) {
    if (mesh.faces.empty() || mesh.positions.empty()) return plexa::unexpected(std::string(text::empty_mesh));
    const MeshStats stats = mesh_stats(mesh);

    Vec3 lo{INFINITY, INFINITY, INFINITY}, hi{-INFINITY, -INFINITY, -INFINITY};
    for (const Vec3& p : mesh.positions)
        for (int a = 0; a < 3; ++a) {
            lo[a] = std::fmin(lo[a], p[a]);
            hi[a] = std::fmax(hi[a], p[a]);
        }
    Vec3 extents = hi - lo;
    // An axis without any usable coordinate still has lo above hi, and the title block would show
    // minus infinity.
    if (hi[0] < lo[0] || hi[1] < lo[1] || hi[2] < lo[2]) extents = {0, 0, 0};

    std::vector<Vec3> normals(mesh.faces.size());
    for (std::size_t f = 0; f < mesh.faces.size(); ++f) normals[f] = face_normal(mesh, f);
    const std::vector<EdgeKey> edges = feature_edges(mesh, normals, false);

    const std::string_view unit_label = unit_display(unit);
    std::string out;
    // Only a starting capacity; the string grows if the edges need more.
    out.reserve(140 * edges.size() + 4096);
    line(out, text::header_svg, {svg_namespace, "1200", "900"});
    line(out, text::header_rect, {"1200", "900"});
    line(out, text::header_frame, {});
    line(out, text::header_vguide, {});
    line(out, text::header_hguide, {});
    line(out, text::header_defs, {});
    for (const BlueprintView& view : views) draw_view(out, view, mesh, edges, extents, unit_label);

    // Both conditions must hold for the watertight badge; failing either one selects the other.
    const bool sound = stats.watertight && stats.non_manifold_edges == 0;
    // SVG paints in document order, so the block's white rectangle covers anything from the views
    // beneath it.
    line(out, text::title_open, {});
    line(out, text::title_rect, {});
    line(out, text::title_hline, {});
    line(out, text::title_vline, {});
    line(out, text::title_part, {escape_title(title)});
    line(out, text::title_version, {text::version});
    line(out, text::title_size, {f3(extents[0]), f3(extents[1]), f3(extents[2]), unit_label});
    line(out, text::title_volume, {format_fixed(stats.volume, 4), unit_label, std::to_string(stats.genus)});
    line(out, text::title_mesh, {std::to_string(stats.verts), std::to_string(stats.faces)});
    line(out, text::title_badge, {sound ? text::badge_watertight : text::badge_non_manifold});
    line(out, text::title_close, {});
    line(out, text::svg_close, {});
    return out;
}

plexa::expected<void, std::string> write_blueprint_svg(const Mesh& mesh, std::string_view title,
                                                       const std::string& path, Unit unit) {
    // Nothing is written when drawing fails, so an existing file at the path is left as it was.
    auto svg = blueprint_svg(mesh, title, unit);
    if (!svg) return plexa::unexpected(svg.error());
    return write_output_file(path, std::string_view(*svg));
}

namespace {

// Takes the mesh still wrapped in its result, so a failure to pick or merge parts is passed on
// unchanged and no file is touched.
plexa::expected<void, SceneError> draw(plexa::expected<Mesh, SceneError> mesh, std::string_view title,
                                       const Scene& scene, const std::string& path) {
    if (!mesh) return plexa::unexpected(mesh.error());
    auto r = write_blueprint_svg(*mesh, title, path, scene.unit);
    if (!r) return plexa::unexpected(SceneError::operation_failed(r.error()));
    return {};
}

} // namespace

plexa::expected<void, SceneError> draw_part_svg(const Scene& scene, const std::string& path) {
    // The remembered name may no longer be among the parts, hence the lookup before it is used as
    // a title.
    const bool named = scene.last_part && scene.parts.count(*scene.last_part);
    return draw(export_target_mesh(scene), named ? std::string_view(*scene.last_part) : text::part_title, scene, path);
}

plexa::expected<void, SceneError> draw_scene_svg(const Scene& scene, const std::string& path) {
    return draw(merged_mesh(scene), text::scene_title, scene, path);
}

} // namespace plexa
