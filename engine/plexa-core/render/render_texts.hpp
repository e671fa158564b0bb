/*
 * Keeps the wording of the previews in one place as compile-time constants. The view names are
 * matched against user input, the captions are drawn as pixels, and the two messages are returned
 * as errors.
 */
#pragma once
// Fixed texts of the PNG previews: error messages, view names and captions.
// Copied mechanically from the reference texts; keep them byte for byte.
#include <string_view>

namespace plexa::render_text {

inline constexpr std::string_view empty_mesh = "cannot render empty mesh";
// The braces receive the lowered name. The list shows one spelling per view and leaves out the
// aliases.
inline constexpr std::string_view unknown_view = "unknown render view '{}' (expected quad|front|back|right|left|top|iso)";
// Names must be in lower case, since the input is lowered before the comparison.
inline constexpr std::string_view view_name_0 = "quad";
inline constexpr std::string_view view_name_1 = "all";
inline constexpr std::string_view view_name_2 = "front";
inline constexpr std::string_view view_name_3 = "f";
inline constexpr std::string_view view_name_4 = "back";
inline constexpr std::string_view view_name_5 = "b";
inline constexpr std::string_view view_name_6 = "right";
inline constexpr std::string_view view_name_7 = "r";
inline constexpr std::string_view view_name_8 = "left";
inline constexpr std::string_view view_name_9 = "l";
inline constexpr std::string_view view_name_10 = "top";
inline constexpr std::string_view view_name_11 = "t";
inline constexpr std::string_view view_name_12 = "iso";
inline constexpr std::string_view view_name_13 = "hero";
// Captions need capitals that the rasterizer's font contains; other characters would show as gaps.
inline constexpr std::string_view caption_front = "FRONT";
inline constexpr std::string_view caption_back = "BACK";
inline constexpr std::string_view caption_right = "RIGHT";
inline constexpr std::string_view caption_left = "LEFT";
inline constexpr std::string_view caption_top = "TOP";
inline constexpr std::string_view caption_iso = "ISO";
// Tile captions in the order front, right, top, iso.
inline constexpr std::string_view caption_quad_0 = "F";
inline constexpr std::string_view caption_quad_1 = "R";
inline constexpr std::string_view caption_quad_2 = "T";
inline constexpr std::string_view caption_quad_3 = "ISO";

} // namespace plexa::render_text
