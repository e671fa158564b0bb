/*
 * Supplies the pieces of SVG that the blueprint drawer joins into a page. Placeholders have no
 * names, so their number and order must match the arguments at the call that fills them. Opening
 * and closing tags are separate texts, which means the drawer must close what it opens. Positions
 * are written in viewBox units and must stay in step with the panel table in the drawer.
 */
#pragma once
// Fixed texts of the SVG blueprint: the element templates ({} marks a value), labels, badges, errors.
// Copied mechanically from the reference texts; keep them byte for byte.
#include <string_view>

namespace plexa::blueprint_text {

// Only the viewBox is filled in; width and height are fixed. With 1200 and 900 passed, one unit is
// one pixel, and other values would rescale the page.
inline constexpr std::string_view header_svg = "<svg xmlns=\"{}\" viewBox=\"0 0 {} {}\" width=\"1200\" height=\"900\">";
inline constexpr std::string_view header_rect = "<rect width=\"{}\" height=\"{}\" fill=\"#f8fafc\"/>";
// Spans 20 to 1180 across and 20 to 880 down, so the guides at 600 and 450 cross at its centre.
inline constexpr std::string_view header_frame = "<rect x=\"20\" y=\"20\" width=\"1160\" height=\"860\" fill=\"none\" stroke=\"#1e293b\" stroke-width=\"2\"/>";
inline constexpr std::string_view header_vguide = "<line x1=\"600\" y1=\"20\" x2=\"600\" y2=\"880\" stroke=\"#cbd5e1\" stroke-width=\"1\" stroke-dasharray=\"6,4\"/>";
inline constexpr std::string_view header_hguide = "<line x1=\"20\" y1=\"450\" x2=\"1180\" y2=\"450\" stroke=\"#cbd5e1\" stroke-width=\"1\" stroke-dasharray=\"6,4\"/>";
// The reference point is the middle of the arrowhead, so its tip passes the line end.
// auto-start-reverse flips it at the start, letting one marker serve both ends; dim_arrow_line
// refers to it by its id.
inline constexpr std::string_view header_defs = "<defs><marker id=\"arr\" viewBox=\"0 0 10 10\" refX=\"5\" refY=\"5\" markerWidth=\"6\" markerHeight=\"6\" orient=\"auto-start-reverse\"><path d=\"M 0 1 L 10 5 L 0 9 z\" fill=\"#2563eb\"/></marker></defs>";
inline constexpr std::string_view view_label = "<text x=\"{}\" y=\"{}\" font-family=\"ui-monospace, Menlo, monospace\" font-size=\"13\" font-weight=\"700\" fill=\"#475569\">{}</text>";
// Stroke settings sit on the group, so that each repeated edge_line carries nothing but
// coordinates.
inline constexpr std::string_view edges_open = "<g stroke=\"#0f172a\" stroke-width=\"1.35\" stroke-linecap=\"round\">";
inline constexpr std::string_view edge_line = "<line x1=\"{}\" y1=\"{}\" x2=\"{}\" y2=\"{}\"/>";
// Lines and numbers share this group. The two text templates switch the inherited stroke off, or
// the glyphs would be outlined and look bold.
inline constexpr std::string_view dim_open = "<g stroke=\"#2563eb\" stroke-width=\"1.1\" fill=\"#2563eb\" font-family=\"ui-monospace, Menlo, monospace\" font-size=\"12\">";
inline constexpr std::string_view dim_ext_line = "<line x1=\"{}\" y1=\"{}\" x2=\"{}\" y2=\"{}\" stroke-opacity=\"0.45\"/>";
inline constexpr std::string_view dim_arrow_line = "<line x1=\"{}\" y1=\"{}\" x2=\"{}\" y2=\"{}\" marker-start=\"url(#arr)\" marker-end=\"url(#arr)\"/>";
inline constexpr std::string_view dim_h_text = "<text x=\"{}\" y=\"{}\" text-anchor=\"middle\" stroke=\"none\">{} {}</text>";
inline constexpr std::string_view dim_v_text = "<text x=\"{}\" y=\"{}\" stroke=\"none\">{} {}</text>";
// Also ends the edge group, so it must remain a plain closing tag.
inline constexpr std::string_view dim_close = "</g>";
inline constexpr std::string_view title_open = "<g font-family=\"ui-monospace, Menlo, monospace\">";
// Ends at 1170 and 870, ten units inside the frame. The rules and texts that follow use absolute
// positions, so moving the block means changing them all.
inline constexpr std::string_view title_rect = "<rect x=\"615\" y=\"795\" width=\"555\" height=\"75\" fill=\"#ffffff\" stroke=\"#1e293b\" stroke-width=\"1.5\"/>";
inline constexpr std::string_view title_hline = "<line x1=\"615\" y1=\"825\" x2=\"1170\" y2=\"825\" stroke=\"#1e293b\" stroke-width=\"1\"/>";
inline constexpr std::string_view title_vline = "<line x1=\"900\" y1=\"825\" x2=\"900\" y2=\"870\" stroke=\"#1e293b\" stroke-width=\"1\"/>";
inline constexpr std::string_view title_part = "<text x=\"628\" y=\"815\" font-size=\"14\" font-weight=\"700\" fill=\"#0f172a\">PART: {}</text>";
// Anchored at its end, so a longer version grows leftwards and stays inside the block.
inline constexpr std::string_view title_version = "<text x=\"1158\" y=\"815\" text-anchor=\"end\" font-size=\"12\" font-weight=\"700\" fill=\"#2563eb\">PLEXA v{} CAD</text>";
inline constexpr std::string_view title_size = "<text x=\"628\" y=\"844\" font-size=\"11\" fill=\"#334155\">SIZE: {} x {} x {} {}</text>";
inline constexpr std::string_view title_volume = "<text x=\"628\" y=\"861\" font-size=\"11\" fill=\"#334155\">VOL:  {} {}^3  |  GENUS: {}</text>";
inline constexpr std::string_view title_mesh = "<text x=\"912\" y=\"844\" font-size=\"11\" fill=\"#334155\">MESH: V={} F={}</text>";
inline constexpr std::string_view title_badge = "<text x=\"912\" y=\"861\" font-size=\"11\" font-weight=\"700\" fill=\"#059669\">{}</text>";
inline constexpr std::string_view title_close = "</g>";
inline constexpr std::string_view svg_close = "</svg>";
inline constexpr std::string_view version = "0.4.4";
inline constexpr std::string_view badge_watertight = "WATERTIGHT (NM=0)";
inline constexpr std::string_view badge_non_manifold = "NON-MANIFOLD";
inline constexpr std::string_view empty_mesh = "cannot draw blueprint of empty mesh";
inline constexpr std::string_view part_title = "plexa_part";
inline constexpr std::string_view scene_title = "plexa_scene";
// The labels name the model axes that run right and up in each view, so they must agree with the
// vectors beside them in the views table.
inline constexpr std::string_view label_0 = "FRONT (X-Z)";
inline constexpr std::string_view label_1 = "RIGHT (Y-Z)";
inline constexpr std::string_view label_2 = "TOP (X-Y)";
inline constexpr std::string_view label_3 = "ISOMETRIC 3/4";

} // namespace plexa::blueprint_text
